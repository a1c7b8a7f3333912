#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

class Progress;

// Builds listing lines in one large buffer and hands each full buffer to
// standard output in one call, so that a listing of millions of lines costs
// a few hundred writes, and formats numbers itself: a listing of 16 million
// entries would otherwise spend most of its time parsing one format string
// over and over. Numbers are plain decimal, whatever the locale. What is
// left is written when the writer goes; a failed write shows when standard
// output is checked at the end of the run, as for every other line.
class ListingWriter {
 public:
  ListingWriter();
  // Lines of work that shows `progress`, which must outlive the writer or
  // forget it when it goes. Each time the buffer goes out, the progress line
  // is erased first and the bytes are handed to standard output at once;
  // each drawing of the progress line sends the buffer out first. So on a
  // terminal that shows both streams, the lines always stand above the
  // progress line, in their order, and never inside it.
  explicit ListingWriter(Progress& progress);
  ListingWriter(const ListingWriter&) = delete;
  ListingWriter& operator=(const ListingWriter&) = delete;
  ~ListingWriter();

  ListingWriter& operator<<(std::string_view text) {
    if (text.size() > kSize) {
      Flush();
      Write(text.data(), text.size());
      return *this;
    }
    MakeRoom(text.size());
    std::memcpy(end_, text.data(), text.size());
    end_ += text.size();
    return *this;
  }
  ListingWriter& operator<<(const char* text) { return *this << std::string_view(text); }
  // One character as itself (the template below would print its code).
  ListingWriter& operator<<(char character) {
    MakeRoom(1);
    *end_++ = character;
    return *this;
  }
  template <std::integral Number>
  ListingWriter& operator<<(Number number) {
    MakeRoom(kNumberRoom);
    end_ = std::to_chars(end_, end_ + kNumberRoom, number).ptr;
    return *this;
  }
  void Flush();
  // Flushes, and hands what the C library's stream keeps back to standard
  // output too, so that the lines are out should the process be ended.
  void Send();

 private:
  static constexpr std::size_t kSize = 1 << 20;
  static constexpr std::size_t kNumberRoom = 24;
  // Flushes unless `length` more bytes fit; an empty buffer has room for
  // anything up to its size.
  void MakeRoom(std::size_t length) {
    if (static_cast<std::size_t>(buffer_.get() + kSize - end_) < length) Flush();
  }
  void Write(const char* bytes, std::size_t length);

  friend class Progress;
  std::unique_ptr<char[]> buffer_;
  char* end_;
  Progress* progress_ = nullptr;
};
