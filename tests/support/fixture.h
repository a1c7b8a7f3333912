#pragma once

// Builds archive files byte by byte for tests: valid pairs as arkiv writes
// them, and damaged maps from records whose every field can be set.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

using Bytes = std::string;

Bytes U32(std::uint32_t value);

// One map record with every field settable; Rec() fills the usual ones.
struct Record {
  std::uint32_t first = 1;
  std::uint32_t size = 0;
  std::uint32_t secondSize = 0;
  std::uint32_t id = 0;
  std::uint32_t offset = 0;
  std::uint32_t last = 0;
};
Record Rec(std::uint32_t id, std::uint32_t offset, std::uint32_t size);

// A map file: header {magic, count} (count defaults to the number of
// records), the records, then `trailing` bytes.
Bytes MapBytes(const std::vector<Record>& records, std::uint32_t magic = 16,
               std::optional<std::uint32_t> count = std::nullopt, const Bytes& trailing = {});

// An entry's ID and data, for pairs laid out as arkiv writes them.
struct Entry {
  std::uint32_t id;
  Bytes data;
};
struct Pair {
  Bytes map;
  Bytes pack;
};
// Header {16, 0}, then per entry 268 spaces and its data; offsets from 276.
Pair BuildPair(const std::vector<Entry>& entries);

// `size` bytes whose pattern repeats only after many kilobytes, so a byte
// taken from the wrong place shows.
Bytes Pattern(std::size_t size);

// A pack whose data is easy to point at: header {16, 0}, then
// "0123456789abcdefghij" at offsets 8 to 27, the end of the file.
Bytes DigitsPack();
// The same data after 8 bytes that are not the pack header ("no head "),
// for the tables of the reading commands: in a pack that does not start
// with the header they look for no lead block before an entry, so that a
// case can point anywhere into the data without a warning.
Bytes HeadlessDigitsPack();

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool Exists(const std::string& path);
// A file of `length` bytes that holds `bytes` at `offset` and nothing but
// holes elsewhere, so a pack of gigabytes costs no disk.
void WriteSparseFile(const std::string& path, std::uint64_t length, std::uint64_t offset,
                     const Bytes& bytes);

// A fresh directory, removed with everything in it at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace fixture
