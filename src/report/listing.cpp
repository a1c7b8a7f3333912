#include "report/listing.h"

#include <cstdio>

ListingWriter::ListingWriter()
    : buffer_(std::make_unique_for_overwrite<char[]>(kSize)), end_(buffer_.get()) {}

void ListingWriter::Flush() {
  Write(buffer_.get(), static_cast<std::size_t>(end_ - buffer_.get()));
  end_ = buffer_.get();
}

void ListingWriter::Write(const char* bytes, std::size_t length) {
  // Through the C library's stream, which ends lines as the platform's text
  // output does and is the one whose errors the end of the run checks.
  if (length > 0) std::fwrite(bytes, 1, length, stdout);
}
