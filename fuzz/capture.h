#pragma once

// Standard output caught in memory while an object of CapturedStdout lives,
// for the in-memory fuzz targets that compare what the code under test
// prints. glibc's stdout is a variable that printf, puts and fwrite read on
// every call, so pointing it at a memory stream catches them all.

#include <stdio.h>

#include <cstdlib>
#include <string>

namespace fuzzcapture {

class CapturedStdout {
 public:
  CapturedStdout() : saved_(stdout), stream_(open_memstream(&text_, &size_)) {
    if (stream_ == nullptr) std::abort();
    stdout = stream_;
  }
  ~CapturedStdout() {
    stdout = saved_;
    std::fclose(stream_);
    std::free(text_);
  }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  // Everything printed so far.
  std::string Text() {
    std::fflush(stream_);
    return std::string(text_, size_);
  }

 private:
  FILE* saved_;
  char* text_ = nullptr;
  std::size_t size_ = 0;
  FILE* stream_;
};

}  // namespace fuzzcapture
