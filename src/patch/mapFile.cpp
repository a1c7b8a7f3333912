/*
 * Streams a file map from disk while checking that it still matches the loaded map, and turns it
 * into residual form for one forward-moving window. Bytes go through Read, which checks and hashes
 * them raw; ReadTo then codes the same buffer in place. Reader and window each keep their own
 * position over one stream, so the window must be the reader's sole consumer from byte 0. Finish
 * comes last, since the digest covers the whole map.
 */
#include "patch/mapFile.h"

#include <algorithm>
#include <cstring>

#include "platform/failure.h"

namespace patch {

namespace {

constexpr std::size_t kPart = std::size_t{1} << 20;

}  // namespace

MapFileReader::MapFileReader(const arkFileMap& map, platform::File& file, kuSite where)
    : map_(map),
      file_(file),
      where_(where),
      size_(layout::kMapHeaderSize +
            static_cast<std::uint64_t>(map.GetEntryCount()) * layout::kMapRecordSize) {}

void MapFileReader::Read(std::span<std::byte> out) {
  // at_ never passes size_, so the subtraction cannot wrap.
  if (out.size() > size_ - at_) Replaced();
  if (file_.ReadAt(at_, out.data(), out.size()) != out.size()) {
    // A short count has two causes: an I/O error is reported as such, while a file that merely
    // ended early counts as replaced.
    if (file_.LastReadFailed()) throw kueReadFile(where_, file_.ReadFailure(at_, out.size()));
    Replaced();
  }
  Check(out);
  hash_.Update(out.data(), out.size());
  at_ += out.size();
}

void MapFileReader::Skip(std::uint64_t length, std::vector<std::byte>& room) {
  room.resize(kPart);
  while (length > 0) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPart, length));
    Read(std::span(room).first(size));
    length -= size;
  }
}

Hash MapFileReader::Finish() {
  unsigned char more = 0;
  // Asking for one byte past the expected end exposes a file that has grown; the read must yield 0
  // bytes.
  if (at_ != size_ || file_.ReadAt(at_, &more, 1) != 0) Replaced();
  return hash_.Final();
}

// A record split between two reads is held until its last byte arrives.
void MapFileReader::Check(std::span<const std::byte> bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t unit = units_ == 0 ? layout::kMapHeaderSize : layout::kMapRecordSize;
    // With nothing held over and a whole unit present, the unit is checked in place without a
    // copy.
    if (pending_ == 0 && bytes.size() - done >= unit) {
      CheckUnit(data + done);
      done += unit;
      continue;
    }
    const std::size_t take = std::min(unit - pending_, bytes.size() - done);
    std::memcpy(held_ + pending_, data + done, take);
    pending_ += take;
    done += take;
    if (pending_ == unit) {
      CheckUnit(held_);
      pending_ = 0;
    }
  }
}

void MapFileReader::CheckUnit(const unsigned char* bytes) {
  const auto count = static_cast<std::uint64_t>(map_.GetEntryCount());
  bool same = false;
  if (units_ == 0) {
    const layout::MapHeader header = layout::DecodeMapHeader(bytes);
    same = header.magic == layout::kMagic && header.count == count;
  } else if (units_ <= count) {
    const layout::MapRecord record = layout::DecodeMapRecord(bytes);
    // Unit 0 was the header, so unit 1 is entry 0; a unit beyond the count leaves same false.
    const arkFileMapEntry& entry = *map_.GetEntryAt(static_cast<int>(units_ - 1));
    same = record.first == layout::kFirstValue && record.last == layout::kLastValue &&
           record.id == entry.GetID() && record.offset == entry.GetOffset() &&
           record.size == entry.GetSize();
  }
  if (!same) Replaced();
  ++units_;
}

void MapFileReader::Replaced() const {
  throw kueReadFile(where_, platform::Joined({"cannot read ", file_.Path(),
                                              ": it was replaced while being read"}));
}

void ResidualWindow::ReadTo(std::uint64_t end, std::span<std::byte> into) {
  map_.Read(into);
  coder_.Code(into);
  read_ = end;
}

std::span<const std::byte> ResidualWindow::Move(Window window) {
  if (window.from < from_) {
    throw kueInvalidParam(kuSite::Here(), "a map's residual window cannot move back");
  }
  if (window.from >= read_) {
    // Nothing kept is wanted: the bytes up to the window pass through the
    // coder only.
    bytes_.clear();
    room_.resize(kPart);
    while (read_ < window.from) {
      const auto size =
          static_cast<std::size_t>(std::min<std::uint64_t>(kPart, window.from - read_));
      ReadTo(read_ + size, std::span(room_).first(size));
    }
    from_ = window.from;
  } else if (window.from > from_) {
    // With [0, 100) kept and a window of 100 bytes from 40, 40 bytes are dropped, 60 stay, and the
    // step below reads 40 more, up to 140.
    const auto drop = static_cast<std::ptrdiff_t>(window.from - from_);
    bytes_.erase(bytes_.begin(), bytes_.begin() + drop);
    from_ = window.from;
  }
  const std::uint64_t end = window.from + window.length;
  if (end > read_) {
    const std::size_t kept = bytes_.size();
    bytes_.resize(kept + static_cast<std::size_t>(end - read_));
    ReadTo(end, std::span(bytes_).subspan(kept));
  }
  return std::span<const std::byte>(bytes_).subspan(static_cast<std::size_t>(window.from - from_),
                                                    static_cast<std::size_t>(window.length));
}

Hash ResidualWindow::Finish() {
  // The remainder bypasses the coder, as the digest covers raw file bytes and no more residual
  // output is needed.
  map_.Skip(map_.Size() - read_, room_);
  return map_.Finish();
}

}  // namespace patch
