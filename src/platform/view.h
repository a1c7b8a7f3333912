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
// The file must stay open while the view exists. Should another program
// shorten it meanwhile, the bytes it no longer holds are not shown (on POSIX
// the fault of reading mapped pages past the file's end is caught; Windows
// refuses to shorten a file while a view of it is mapped).
class FileView {
 public:
  FileView(const File& file, std::uint64_t size);
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // Copies the `length` bytes at `offset`, which must lie inside the size
  // given (and `length` at most kMaxLength), into `into`. False when the
  // system cannot map them, or the file no longer holds them: the caller
  // reads them then, and learns what is there.
  static constexpr std::size_t kMaxLength = std::size_t{64} * 1024;
  bool Copy(std::uint64_t offset, std::size_t length, unsigned char* into);

 private:
  void Unmap();

  std::intptr_t mapping_;
  std::uint64_t size_;
  const unsigned char* window_ = nullptr;
  std::uint64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
};

}  // namespace platform
