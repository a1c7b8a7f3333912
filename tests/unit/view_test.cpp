// FileView: the bytes it shows are the file's, wherever its windows fall.
#include "platform/view.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fixture.h"

namespace {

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
    const unsigned char* bytes = view.At(place.offset, place.length);
    ASSERT_NE(bytes, nullptr) << place.offset;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), place.length),
              content.substr(place.offset, place.length))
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
  for (const auto& [offset, length] : outside) {
    EXPECT_EQ(view.At(offset, length), nullptr) << offset << ", " << length;
  }
  // What lies inside still shows after a refusal.
  ASSERT_NE(view.At(990, 10), nullptr);
}

}  // namespace
