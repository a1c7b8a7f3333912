#include "report/listing.h"

#include <cstdio>

#include "report/progress.h"

ListingWriter::ListingWriter()
    : buffer_(std::make_unique_for_overwrite<char[]>(kSize)), end_(buffer_.get()) {}

ListingWriter::ListingWriter(Progress& progress) : ListingWriter() {
  progress_ = &progress;
  progress.lines_ = this;
}

ListingWriter::~ListingWriter() {
  Flush();
  if (progress_ != nullptr) progress_->lines_ = nullptr;
}

void ListingWriter::Flush() {
  Write(buffer_.get(), static_cast<std::size_t>(end_ - buffer_.get()));
  end_ = buffer_.get();
}

void ListingWriter::Send() {
  Flush();
  std::fflush(stdout);
}

void ListingWriter::Write(const char* bytes, std::size_t length) {
  if (length == 0) return;
  if (progress_ != nullptr) progress_->Clear();
  // Through the C library's stream, which ends lines as the platform's text
  // output does and is the one whose errors the end of the run checks.
  std::fwrite(bytes, 1, length, stdout);
  // What the stream keeps back would otherwise reach the terminal after the
  // progress line is drawn again, on that line.
  if (progress_ != nullptr) std::fflush(stdout);
}
