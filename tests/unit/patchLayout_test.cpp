// The patch layout byte for byte: a patch of every part and operation kind
// written through the patch writer must be exactly the bytes below, and the
// reader must read every field back from them; a map's residual form too.
// Any field that moves, grows or changes its coding fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/contentHash.h"
#include "patch/format.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "support/fixture.h"

namespace {

using fixture::Bytes;

// Digests whose every byte differs, so that a half or a byte order that
// moves shows.
const patch::Hash kOldMap{0x0102030405060708u, 0x090a0b0c0d0e0f10u};
const patch::Hash kNewMap{0x1112131415161718u, 0x191a1b1c1d1e1f20u};
const patch::Hash kPart{0x2122232425262728u, 0x292a2b2c2d2e2f30u};
const patch::Hash kCopy{0x3132333435363738u, 0x393a3b3c3d3e3f40u};
const patch::Hash kNewPack{0x4142434445464748u, 0x494a4b4c4d4e4f50u};

Bytes HashBytes(std::uint8_t first) {
  Bytes bytes;
  for (int i = 0; i < 16; ++i) bytes += static_cast<char>(first + i);
  return bytes;
}

// The 16 bytes of a digest, high half first, each half big-endian.
Bytes Canonical(const patch::Hash& hash) {
  Bytes bytes;
  for (const std::uint64_t half : {hash.high, hash.low}) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>(half >> shift);
  }
  return bytes;
}

std::span<const std::byte> View(const Bytes& text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

const Bytes kMapFrame = "MAPF";
const Bytes kStreamFrame = "STREAM";

// The patch below without its own hash: numbers in their shortest LEB128
// form, the new map coded, one reference part, a copy of an old entry, a
// fill and the stream's data, and each frame preceded by its size.
Bytes Expected() {
  Bytes bytes = "AKPT";
  bytes += '\x02';                              // version
  bytes += Bytes("\x20", 1) + HashBytes(0x01);  // old map: 32 bytes
  bytes += '\x01';                              // new map coded
  bytes += Bytes("\x38", 1) + HashBytes(0x11);  // new map: 56 bytes
  bytes += Bytes("\x04", 1) + kMapFrame;        // its frame
  bytes += "\xac\x02";                          // new pack: 300 bytes
  bytes += '\x01';                              // one reference part
  bytes += Bytes("\x94\x02\xc8\x01", 4);        // from 276, 200 bytes
  bytes += HashBytes(0x21);                     // its hash
  bytes += "\x82\x01";                          // stream: 130 bytes
  bytes += Bytes("\x01\x00\x07\x64", 4);        // copy of entry 7, 100 bytes
  bytes += HashBytes(0x31);                     // its hash
  bytes += Bytes("\x03\x46\x20", 3);            // fill: 70 spaces
  bytes += "\x02\x82\x01";                      // data: 130 bytes
  bytes += Bytes("\x06", 1) + kStreamFrame;     // the stream's frame
  bytes += HashBytes(0x41);                     // new pack hash
  return bytes;
}

TEST(PatchLayout, WriterWritesTheDocumentedBytes) {
  fixture::ScratchDir dir;
  const std::string path = dir / "p.akp";
  platform::File file = platform::File::OpenWrite(path.c_str());
  platform::BufferedWriter out(file);
  patch::PatchWriter writer(out);
  writer.Begin({32, kOldMap, patch::MapCoding::kCoded, 56, kNewMap, 0});
  writer.Frame(View(kMapFrame));
  writer.PackSize(300);
  writer.ReferenceCount(1);
  writer.ReferencePart({patch::SourceKind::kRange, 0, 276, 200, kPart});
  writer.StreamLength(130);
  writer.Operation({patch::OpKind::kCopy, {patch::SourceKind::kEntry, 7, 0, 100, kCopy}, 100, 0});
  writer.Operation({patch::OpKind::kFill, {}, 70, ' '});
  writer.Operation({patch::OpKind::kData, {}, 130, 0});
  writer.Frame(View(kStreamFrame));
  const std::uint64_t size = writer.End(kNewPack);
  out.Flush();
  file.Close();

  const Bytes body = Expected();
  const Bytes written = fixture::ReadFile(path);
  EXPECT_EQ(size, written.size());
  EXPECT_EQ(written, body + Canonical(ContentHash::Of(body.data(), body.size())));
}

TEST(PatchLayout, ReaderReadsEveryField) {
  const Bytes body = Expected();
  const Bytes bytes = body + Canonical(ContentHash::Of(body.data(), body.size()));
  patch::MemoryPatchInput input(View(bytes));
  patch::PatchReader reader(input, "p.akp");
  reader.CheckIntegrity();
  const patch::Start start = reader.ReadStart();
  EXPECT_EQ(start.oldMapSize, 32u);
  EXPECT_EQ(start.oldMapHash, kOldMap);
  EXPECT_EQ(start.mapCoding, patch::MapCoding::kCoded);
  EXPECT_EQ(start.newMapSize, 56u);
  EXPECT_EQ(start.newMapHash, kNewMap);
  std::vector<std::byte> frame;
  reader.ReadFrame(56, frame);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(frame.data()), frame.size()), kMapFrame);
  EXPECT_EQ(reader.ReadPackSize(), 300u);
  ASSERT_EQ(reader.ReadReferenceCount(), 1u);
  const patch::Source part = reader.ReadReferencePart();
  EXPECT_EQ(part.kind, patch::SourceKind::kRange);
  EXPECT_EQ(part.from, 276u);
  EXPECT_EQ(part.length, 200u);
  EXPECT_EQ(part.hash, kPart);
  EXPECT_EQ(reader.ReadStreamLength(), 130u);
  patch::Op op;
  ASSERT_TRUE(reader.NextOp(op));
  EXPECT_EQ(op.kind, patch::OpKind::kCopy);
  EXPECT_EQ(op.source.kind, patch::SourceKind::kEntry);
  EXPECT_EQ(op.source.id, 7u);
  EXPECT_EQ(op.length, 100u);
  EXPECT_EQ(op.source.hash, kCopy);
  ASSERT_TRUE(reader.NextOp(op));
  EXPECT_EQ(op.kind, patch::OpKind::kFill);
  EXPECT_EQ(op.length, 70u);
  EXPECT_EQ(op.fill, ' ');
  ASSERT_TRUE(reader.NextOp(op));
  EXPECT_EQ(op.kind, patch::OpKind::kData);
  EXPECT_EQ(op.length, 130u);
  EXPECT_FALSE(reader.NextOp(op));
  reader.ReadFrame(130, frame);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(frame.data()), frame.size()), kStreamFrame);
  EXPECT_EQ(reader.Finish(), kNewPack);
}

// Each record's offset becomes its distance from right after the record
// before and a lead block (276 for the first), modulo 2^32, low byte first;
// every other byte stays.
TEST(PatchLayout, ResidualFormOfAMap) {
  const Bytes map = fixture::MapBytes(
      {fixture::Rec(5, 276, 10), fixture::Rec(6, 554, 0x120), fixture::Rec(7, 100, 1)});
  Bytes expected = map;
  const auto setOffset = [&](std::size_t record, const Bytes& value) {
    expected.replace(8 + 24 * record + 16, 4, value);
  };
  setOffset(0, Bytes(4, '\0'));                // 276 - 276
  setOffset(1, Bytes(4, '\0'));                // 554 - (276 + 10 + 268)
  setOffset(2, Bytes("\x0e\xfc\xff\xff", 4));  // 100 - (554 + 0x120 + 268), wrapped
  Bytes coded = map;
  const std::span<std::byte> bytes(reinterpret_cast<std::byte*>(coded.data()), coded.size());
  patch::MapResidual(patch::MapResidual::Way::kToResidual).Code(bytes);
  EXPECT_EQ(coded, expected);
  patch::MapResidual(patch::MapResidual::Way::kFromResidual).Code(bytes);
  EXPECT_EQ(coded, map);
}

}  // namespace
