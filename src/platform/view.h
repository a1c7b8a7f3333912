#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace platform {

// Looks at many small places of one large file without a read for each: the
// file is mapped into memory a window at a time, read-only, and only the
// pages looked at are brought in. The memory in use stays at one window,
// however large the file.
//
// The file must stay open, and its length must not shrink below `size`
// while the view exists (a file that another program truncates meanwhile
// ends the process, as reading mapped pages past its end does); archive
// rewrites never truncate a pair in place.
class FileView {
 public:
  FileView(const File& file, std::uint64_t size);
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // The `length` bytes at `offset`, which must lie inside the size given
  // (and `length` at most kMaxLength), valid until the next call. Null when
  // the system cannot map them: the caller reads them then.
  static constexpr std::size_t kMaxLength = std::size_t{64} * 1024;
  const unsigned char* At(std::uint64_t offset, std::size_t length);

 private:
  void Unmap();

  std::intptr_t mapping_;
  std::uint64_t size_;
  const unsigned char* window_ = nullptr;
  std::uint64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
};

}  // namespace platform
