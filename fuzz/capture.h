#pragma once

// A standard stream caught in memory while a Captured object lives, for the
// in-memory fuzz targets that compare what the code under test prints.
// glibc's stdout and stderr are variables that printf, puts, fwrite and
// fprintf read on every call, so pointing one at a memory stream catches
// everything written to it.

#include <stdio.h>

#include <cstdlib>
#include <string>

namespace fuzzcapture {

class Captured {
 public:
  // `stream` is stdout or stderr.
  explicit Captured(FILE*& stream)
      : stream_(stream), saved_(stream), memory_(open_memstream(&text_, &size_)) {
    if (memory_ == nullptr) std::abort();
    stream_ = memory_;
  }
  ~Captured() {
    stream_ = saved_;
    std::fclose(memory_);
    std::free(text_);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;

  // Everything written so far.
  std::string Text() {
    std::fflush(memory_);
    return std::string(text_, size_);
  }

 private:
  FILE*& stream_;
  FILE* saved_;
  char* text_ = nullptr;
  std::size_t size_ = 0;
  FILE* memory_;
};

}  // namespace fuzzcapture
