#include "actions/printFileMap.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "actions/actionFrame.h"
#include "filemap/arkFileMap.h"

namespace {

// Builds listing lines in a block and hands each full block to standard
// output in one call: a million-entry listing would otherwise spend most of
// its time parsing the same format string a million times.
class ListingWriter {
 public:
  ListingWriter() = default;
  ListingWriter(const ListingWriter&) = delete;
  ListingWriter& operator=(const ListingWriter&) = delete;
  ~ListingWriter() { Flush(); }

  ListingWriter& operator<<(const char* text) {
    const std::size_t length = std::strlen(text);
    MakeRoom(length);
    std::memcpy(end_, text, length);
    end_ += length;
    return *this;
  }
  template <typename Number>
  ListingWriter& operator<<(Number number) {
    MakeRoom(kNumberRoom);
    end_ = std::to_chars(end_, end_ + kNumberRoom, number).ptr;
    return *this;
  }
  void Flush() {
    std::fwrite(block_, 1, static_cast<std::size_t>(end_ - block_), stdout);
    end_ = block_;
  }

 private:
  static constexpr std::size_t kNumberRoom = 12;
  // Flushes unless `length` more bytes fit. Every piece of a listing line is
  // a short text or a number, far below the size of the block, so an empty
  // block always has room.
  void MakeRoom(std::size_t length) {
    if (static_cast<std::size_t>(block_ + sizeof block_ - end_) < length) Flush();
  }
  char block_[64 * 1024] = {};
  char* end_ = block_;
};

}  // namespace

void PrintListing(const arkFileMap& fileMap, const char* fileMapPath) {
  const int count = fileMap.GetEntryCount();
  std::printf("File Map %s: %i entries\n", fileMapPath, count);
  ListingWriter out;
  for (int i = 0; i < count; ++i) {
    const arkFileMapEntry* entry = fileMap.GetEntryAt(i);
    out << "- Entry " << i << ": id=" << entry->GetID() << ", offset=" << entry->GetOffset()
        << ", size=" << entry->GetSize() << "\n";
  }
}

void PrintCSVListing(const arkFileMap& fileMap) {
  std::puts("Entry,ID,Offset,Size");
  ListingWriter out;
  for (int i = 0; i < fileMap.GetEntryCount(); ++i) {
    const arkFileMapEntry* entry = fileMap.GetEntryAt(i);
    out << i << "," << entry->GetID() << "," << entry->GetOffset() << "," << entry->GetSize()
        << "\n";
  }
}

int printFileMap(const char* fileMapPath) {
  arkFileMap fileMap;
  return RunAction([&] {
    fileMap.ReadFromFile(fileMapPath);
    PrintListing(fileMap, fileMapPath);
    return 0;
  });
}

int printFileMapCSV(const char* fileMapPath) {
  arkFileMap fileMap;
  return RunAction([&] {
    fileMap.ReadFromFile(fileMapPath);
    PrintCSVListing(fileMap);
    return 0;
  });
}
