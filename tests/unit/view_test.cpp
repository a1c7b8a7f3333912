// FileView: the bytes it shows are the file's, wherever its windows fall.
#include "platform/view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fixture.h"

namespace {

unsigned char* Into(std::string& bytes) { return reinterpret_cast<unsigned char*>(bytes.data()); }

TEST(FileView, ShowsTheBytesOfEveryPlaceAskedFor) {
  fixture::ScratchDir dir;
  constexpr std::size_t kWindow = std::size_t{8} << 20;  // the view's window
  const fixture::Bytes content = fixture::Pattern(2 * kWindow + 1000);
  fixture::WriteFile(dir / "f", content);
  platform::File file = platform::File::OpenRead((dir / "f").c_str());
  platform::FileView view(file, content.size());

  struct Place {
    std::uint64_t offset;
    std::size_t length;
  };
  // In order, backwards, across window ends, and up to the last byte.
  const Place places[] = {
      {0, 8},
      {1, 268},
      {kWindow - 268, 268},
      {kWindow - 100, 268},
      {kWindow, 1},
      {4096 * 3 + 7, 300},
      {2 * kWindow - 1, 2},
      {content.size() - 268, 268},
      {content.size() - 1, 1},
      {12345, platform::FileView::kMaxLength},
  };
  for (const Place& place : places) {
    std::string bytes(place.length, '\0');
    ASSERT_TRUE(view.Copy(place.offset, place.length, Into(bytes))) << place.offset;
    EXPECT_EQ(bytes, content.substr(place.offset, place.length))
        << "at " << place.offset << ", " << place.length << " bytes";
  }
}

TEST(FileView, RefusesPlacesOutsideTheFile) {
  fixture::ScratchDir dir;
  fixture::WriteFile(dir / "f", fixture::Pattern(1000));
  platform::File file = platform::File::OpenRead((dir / "f").c_str());
  platform::FileView view(file, 1000);
  const std::pair<std::uint64_t, std::size_t> outside[] = {
      {1000, 1}, {999, 2}, {0, 1001}, {UINT64_MAX, 1}, {0, platform::FileView::kMaxLength + 1}};
  std::string bytes(platform::FileView::kMaxLength + 1, '\0');
  for (const auto& [offset, length] : outside) {
    EXPECT_FALSE(view.Copy(offset, length, Into(bytes))) << offset << ", " << length;
  }
  // What lies inside still shows after a refusal.
  EXPECT_TRUE(view.Copy(990, 10, Into(bytes)));
}

// Another program shortens the file while it is viewed: what it no longer
// holds is refused (reading those mapped pages would end the process), and
// what it still holds shows as before.
TEST(FileView, RefusesWhatAShortenedFileNoLongerHolds) {
  fixture::ScratchDir dir;
  const fixture::Bytes content = fixture::Pattern(std::size_t{1} << 20);
  fixture::WriteFile(dir / "f", content);
  platform::File file = platform::File::OpenRead((dir / "f").c_str());
  platform::FileView view(file, content.size());
  std::string bytes(268, '\0');
  ASSERT_TRUE(view.Copy(0, bytes.size(), Into(bytes)));  // the window is mapped

  std::filesystem::resize_file(dir / "f", 8192);
  EXPECT_FALSE(view.Copy(500000, bytes.size(), Into(bytes)));
  EXPECT_FALSE(view.Copy(8000, bytes.size(), Into(bytes)));  // its last page is only half there
  ASSERT_TRUE(view.Copy(4000, bytes.size(), Into(bytes)));
  EXPECT_EQ(bytes, content.substr(4000, bytes.size()));
}

}  // namespace
