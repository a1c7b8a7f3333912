// Where FileView's windows lie; MapRange and its kin are the platform's part.
#include "platform/view.h"

#include <algorithm>

#include "platform/view_native.h"

namespace platform {
namespace {

// A window of this size costs one map and one unmap call for every few
// thousand places looked at, and keeps the pages brought in few.
constexpr std::uint64_t kWindow = std::uint64_t{8} << 20;

}  // namespace

FileView::FileView(const File& file, std::uint64_t size)
    : mapping_(OpenMapping(file, size)), size_(size) {}

FileView::~FileView() {
  Unmap();
  CloseMapping(mapping_);
}

void FileView::Unmap() {
  if (window_ != nullptr) UnmapRange(window_, windowLength_);
  window_ = nullptr;
}

bool FileView::Copy(std::uint64_t offset, std::size_t length, unsigned char* into) {
  if (length > kMaxLength || offset > size_ || length > size_ - offset) return false;
  if (window_ == nullptr || offset < windowStart_ ||
      offset + length > windowStart_ + windowLength_) {
    Unmap();
    // Windows begin at a multiple of the system's granularity; kWindow is
    // far larger than it, so the range fits in the window from there.
    const std::uint64_t start = offset - offset % MappingGranularity();
    const auto windowLength = static_cast<std::size_t>(std::min(kWindow, size_ - start));
    window_ = MapRange(mapping_, start, windowLength);
    if (window_ == nullptr) return false;
    windowStart_ = start;
    windowLength_ = windowLength;
  }
  if (CopyMapped(window_ + (offset - windowStart_), length, into)) return true;
  // The file was shortened: what the window shows of it is no longer the
  // file's, so the next look maps it afresh.
  Unmap();
  return false;
}

}  // namespace platform
