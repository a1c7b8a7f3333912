// A map's bytes read through its open file a part at a time: every record
// is checked against the map loaded from the file wherever the parts split
// it, and the old map's residual windows hold the bytes of its residual
// form coded in one go, however the windows move.
#include "patch/mapFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/raised.h"

namespace {

using fixture::Bytes;
using support::RaisedName;

// Records of many sizes and offsets, some with a second size the loader
// does not read (so only the bytes carry it).
Bytes SampleMap(std::uint32_t count) {
  std::vector<fixture::Record> records;
  std::uint32_t offset = 276;
  for (std::uint32_t i = 0; i < count; ++i) {
    fixture::Record record = fixture::Rec(i * 2654435761u, offset, i * 37 % 300);
    if (i % 3 == 0) record.secondSize = 99;
    records.push_back(record);
    offset += record.size + (i % 7 == 0 ? 1000 : 268);
  }
  return fixture::MapBytes(records);
}

struct MapOnDisk {
  fixture::ScratchDir dir;
  std::string path = dir / "map.hf";
  Bytes bytes;
  arkFileMap map;
  platform::File file;
  explicit MapOnDisk(const Bytes& content) : bytes(content) {
    fixture::WriteFile(path, content);
    map.ReadFromFile(path.c_str());
    file = platform::File::OpenRead(path.c_str());
  }
};

std::span<std::byte> Writable(Bytes& text) {
  return {reinterpret_cast<std::byte*>(text.data()), text.size()};
}

// Reads the whole map in parts of `part` bytes.
Bytes ReadInParts(patch::MapFileReader& reader, std::size_t part) {
  Bytes out;
  for (std::uint64_t done = 0; done < reader.Size();) {
    Bytes piece(std::min<std::uint64_t>(part, reader.Size() - done), '\0');
    reader.Read(Writable(piece));
    out += piece;
    done += piece.size();
  }
  return out;
}

TEST(MapFileReader, ReadsTheBytesInAnyPartsAndDigestsThem) {
  MapOnDisk disk(SampleMap(50));
  for (const std::size_t part : {std::size_t{1}, std::size_t{5}, std::size_t{8}, std::size_t{25},
                                 std::size_t{8 + 3 * 24}, disk.bytes.size()}) {
    patch::MapFileReader reader(disk.map, disk.file);
    EXPECT_EQ(reader.Size(), disk.bytes.size());
    EXPECT_EQ(ReadInParts(reader, part), disk.bytes) << "parts of " << part;
    EXPECT_EQ(reader.Finish(), ContentHash::Of(disk.bytes.data(), disk.bytes.size()))
        << "parts of " << part;
  }
}

// The file changed in place after the load, at a place a part boundary
// splits: the read fails, or, where the record checks cannot see it (a
// second size), the digest tells.
TEST(MapFileReader, RefusesBytesThatAreNotTheMapLoaded) {
  const Bytes original = SampleMap(20);
  const std::size_t last = 8 + 19 * 24;
  struct Case {
    const char* what;
    Bytes content;
    bool digestOnly;
  };
  const auto changed = [&](std::size_t at) {
    Bytes bytes = original;
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
  };
  const std::vector<Case> cases = {
      {"magic", changed(0), false},
      {"count", changed(4), false},
      {"first value of record 0", changed(8), false},
      {"size of record 3", changed(8 + 3 * 24 + 4), false},
      {"id of the last record", changed(last + 12), false},
      {"offset of the last record", changed(last + 19), false},
      {"last value of record 7", changed(8 + 7 * 24 + 20), false},
      {"a byte after the records", original + "x", false},
      {"the last record cut", original.substr(0, original.size() - 1), false},
      {"second size of record 3", changed(8 + 3 * 24 + 8), true},
  };
  for (const Case& c : cases) {
    MapOnDisk disk(original);
    fixture::WriteFile(disk.path, c.content);
    patch::MapFileReader reader(disk.map, disk.file);
    const auto readAll = [&] {
      ReadInParts(reader, 10);
      return reader.Finish();
    };
    if (c.digestOnly) {
      EXPECT_NE(readAll(), ContentHash::Of(original.data(), original.size())) << c.what;
    } else {
      EXPECT_EQ(RaisedName(readAll), "ReadFileFailed") << c.what;
    }
  }
}

// Each window the same bytes as the residual form coded whole: windows that
// stay, overlap, jump ahead or reach the end.
TEST(ResidualWindow, HoldsTheResidualFormsBytesAsTheWindowsMove) {
  const Bytes bytes = SampleMap(1000);
  Bytes residual = bytes;
  patch::MapResidual(patch::MapResidual::Way::kToResidual).Code(Writable(residual));
  const std::uint64_t size = bytes.size();
  const std::vector<std::vector<patch::Window>> moves = {
      {{0, size}, {0, size}, {0, size}},
      {{0, 5000}, {3000, 5000}, {7999, 5000}, {7999, 6000}},
      {{0, 100}, {10001, 500}, {20000, size - 20000}},
      {{13, 1}, {13, 24}, {37, 0}, {size - 1, 1}},
  };
  for (std::size_t m = 0; m < moves.size(); ++m) {
    MapOnDisk disk(bytes);
    patch::MapFileReader reader(disk.map, disk.file);
    patch::ResidualWindow window(reader);
    for (const patch::Window& wanted : moves[m]) {
      const std::span<const std::byte> got = window.Move(wanted);
      EXPECT_EQ(Bytes(reinterpret_cast<const char*>(got.data()), got.size()),
                residual.substr(wanted.from, wanted.length))
          << "moves " << m << ", window at " << wanted.from;
    }
    EXPECT_EQ(window.Finish(), ContentHash::Of(bytes.data(), bytes.size())) << "moves " << m;
  }
  MapOnDisk disk(bytes);
  patch::MapFileReader reader(disk.map, disk.file);
  patch::ResidualWindow window(reader);
  window.Move({100, 10});
  EXPECT_EQ(RaisedName([&] { window.Move({99, 10}); }), "InvalidParam");
}

}  // namespace
