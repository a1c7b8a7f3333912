#pragma once

// A file map's bytes as a patch hashes and codes them, read through the
// open map file a part at a time rather than held whole: at the format's
// limit a map is 366 MiB, and a patch reads two.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/contentHash.h"
#include "filemap/arkFileMap.h"
#include "kuException.h"
#include "patch/format.h"
#include "patch/segment.h"
#include "platform/file.h"

namespace patch {

// Reads the map file `file`, which `map` was loaded from, in file order from
// its start: every byte is hashed, and the header and every record are
// checked against the loaded map as they pass. The bytes must be that map's
// (its records end the file): a file replaced or changed since fails the
// read with kueReadFile. `map` and `file` must outlive the reader.
class MapFileReader {
 public:
  MapFileReader(const arkFileMap& map, platform::File& file, kuSite where = kuSite::Here());

  // The map's length in the file: its header and records.
  std::uint64_t Size() const { return size_; }
  // The next out.size() bytes, which must lie within Size().
  void Read(std::span<std::byte> out);
  // Reads and drops the next `length` bytes, passing through `room`.
  void Skip(std::uint64_t length, std::vector<std::byte>& room);
  // Once Size() bytes are read: the file must end there. Their digest.
  Hash Finish();

 private:
  void Check(std::span<const std::byte> bytes);
  void CheckUnit(const unsigned char* bytes);
  [[noreturn]] void Replaced() const;

  const arkFileMap& map_;
  platform::File& file_;
  kuSite where_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
  std::uint64_t units_ = 0;  // the header and the records checked
  unsigned char held_[layout::kMapRecordSize] = {};
  std::size_t pending_ = 0;  // the bytes of the next unit in held_
  ContentHash hash_;
};

// The old map's residual form, as the windows its frames refer to: each
// window is read and coded as it is asked for, keeping only the window's
// bytes. Windows must move forward (neither start nor end before the last
// one's); bytes before a window are still read, since each residual byte
// depends on the record before it.
class ResidualWindow {
 public:
  explicit ResidualWindow(MapFileReader& map) : map_(map) {}

  // The residual form's bytes [window.from, window.from + window.length),
  // valid until the next call.
  std::span<const std::byte> Move(Window window);
  // Reads the rest of the map; its digest (MapFileReader::Finish).
  Hash Finish();

 private:
  void ReadTo(std::uint64_t end, std::span<std::byte> into);

  MapFileReader& map_;
  MapResidual coder_{MapResidual::Way::kToResidual};
  std::vector<std::byte> bytes_;  // the residual form's [from_, read_)
  std::vector<std::byte> room_;
  std::uint64_t from_ = 0;
  std::uint64_t read_ = 0;
};

}  // namespace patch
