// The version that the build defines is the one every document and package
// file names: the manual page's title line and the newest Debian changelog
// entry. (`arkiv --version` is checked with the dispatch cases.)
#include <gtest/gtest.h>

#include <string>

#include "support/fixture.h"

namespace {

std::string FirstLine(const std::string& path) {
  const std::string text = fixture::ReadFile(std::string(ARKIV_SOURCE_DIR) + "/" + path);
  return text.substr(0, text.find('\n'));
}

TEST(Version, DocumentsNameTheBuildsVersion) {
  const std::string version = ARKIV_VERSION;
  struct Document {
    std::string path;
    std::string before;  // what stands just before the version in its first line
    std::string after;   // and just after it
  };
  const Document documents[] = {
      {"man/arkiv.1", "\"arkiv ", "\""},
      {"packaging/debian/changelog", "arkiv (", ")"},
  };
  for (const Document& document : documents) {
    const std::string line = FirstLine(document.path);
    EXPECT_NE(line.find(document.before + version + document.after), std::string::npos)
        << document.path << " names another version than " << version << ": " << line;
  }
}

}  // namespace
