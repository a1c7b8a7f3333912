/*
 * Spells out the expected output lines of the commands that write an archive pair. Each function
 * puts its arguments unchanged between fixed words and ends with a newline, so a test can join the
 * results in printing order.
 */
#include "support/lines.h"

namespace lines {

std::string Created(const std::string& pack, const std::string& map) {
  return "Created archive " + pack + " and file map " + map + "\n";
}

std::string Updated(const std::string& pack, const std::string& map) {
  return "Updated archive " + pack + " and file map " + map + "\n";
}

std::string Replace(const std::string& id, const std::string& path) {
  return "Replace File with ID " + id + " with content from file " + path + ".\n";
}

std::string Ignored(const std::string& id) {
  return "File with ID " + id + " not found in the file map, ignored.\n";
}

std::string Add(const std::string& id, const std::string& path) {
  return "Add File with ID " + id + " with content from file " + path + ".\n";
}

std::string Remove(const std::string& id) { return "Remove File with ID " + id + ".\n"; }

std::string GivenTwice(const std::string& id) {
  return "File ID " + id + " is given more than once.\n";
}

std::string AlreadyInTheMap(const std::string& id) {
  return "File with ID " + id + " is already in the file map.\n";
}

std::string NotInTheMap(const std::string& id) {
  return "File with ID " + id + " is not in the file map.\n";
}

// The map comes first here, while Created and Updated take the pack first. All are plain strings,
// so the compiler does not notice a swap.
std::string OneFile(const std::string& map, const std::string& pack) {
  return map + " and " + pack +
         " are the same file: a file map and its pack file must be two files.\n";
}

}  // namespace lines
