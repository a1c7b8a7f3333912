// makePatch and applyPatch: round trips over a table of pairs, byte for byte,
// both in place and to other files, and the refusals, each leaving the pair
// as it was with no file left beside it. Suites are named Cli... so that the
// Windows run takes them too.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archive/contentHash.h"
#include "patch/format.h"
#include "patch/segment.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/lines.h"
#include "support/sources.h"
#include "support/target.h"

namespace {

using fixture::BuildPair;
using fixture::Bytes;
using fixture::MapBytes;
using fixture::Rec;

// The eight bytes that open each pack laid out by hand here. Together with the 268 blanks of kLead
// they put a first entry at offset 8 + 268 = 276, the offset that the records written out below
// give their first entry.
const Bytes kHeader = fixture::U32(16) + fixture::U32(0);
const Bytes kLead(268, ' ');

// Whether two files hold the same bytes, read a MiB at a time (some are
// gigabytes).
bool SameBytes(const std::string& a, const std::string& b) {
  // Binary mode matters on Windows, where text mode would translate line ends and hide a
  // difference.
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  // A file that cannot be opened counts as different, so a run that wrote no output fails the
  // comparison instead of matching.
  if (!x || !y) return false;
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    // The last read of a file is usually short, so the counts are compared before the bytes, and
    // only the bytes just read are looked at: the rest of the buffers is left from the round
    // before. Where one file has 1 MiB and the other 1 MiB + 5, the second round reads 0 against 5
    // bytes and returns false.
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) {
      return false;
    }
  }
  // The loop also ends on a read error; only when both streams stopped at their end were the files
  // compared whole.
  return x.eof() && y.eof();
}

// Bare names in a set, so that two listings compare equal whatever order the directory yields them
// in. A lock or temporary file left behind shows up as an extra name.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    names.insert(item.path().filename().string());
  }
  return names;
}

// The line makePatch is expected to print. The size is passed in from the file on disk, which
// makes the test check the printed number against the real one.
std::string Summary(const std::string& patch, std::uint64_t size, const std::string& counts) {
  return "Created patch " + patch + " (" + std::to_string(size) + " bytes): " + counts + "\n";
}

struct PatchCase {
  std::string name;
  fixture::Pair old;
  fixture::Pair next;
  std::string counts;  // the summary's counts of entries
  // Lays out the packs itself where they are too large to hold (sparse).
  std::function<void(const std::string& dir)> prepare;
  std::uint64_t maxPatchSize = UINT64_MAX;
  // makePatch's warning about an old pair whose entries are not laid out as
  // arkiv lays them out (the patch is made all the same).
  std::string warning;
};

// GoogleTest finds this by argument lookup and prints the name on a failure; without it, it would
// dump the object's raw bytes.
void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.name; }

// The wording has no singular: one entry is still "1 entries kept".
std::string Counts(int kept, int changed, int added, int removed) {
  return std::to_string(kept) + " entries kept, " + std::to_string(changed) + " changed, " +
         std::to_string(added) + " added, " + std::to_string(removed) + " removed";
}

// A pack as another writer may lay it out: junk between entries, a lead
// block longer than it need be, and bytes after the last entry (every entry
// still behind a lead block, as a pair a patch is made to must be).
fixture::Pair OddPair(const Bytes& junk, const Bytes& second, const Bytes& tail) {
  const Bytes first = "first entry";
  const Bytes longLead(300, ' ');
  Bytes pack = kHeader + junk + longLead + first + Bytes(17, 'x') + kLead + second + tail;
  const auto firstAt = static_cast<std::uint32_t>(kHeader.size() + junk.size() + longLead.size());
  const auto secondAt = static_cast<std::uint32_t>(firstAt + first.size() + 17 + kLead.size());
  return {MapBytes({Rec(1, firstAt, static_cast<std::uint32_t>(first.size())),
                    Rec(2, secondAt, static_cast<std::uint32_t>(second.size()))}),
          pack};
}

// One more than the largest signed 32-bit number, yet within an unsigned one: an offset past it
// still fits a record but turns negative if code passes it through a signed 32-bit type.
constexpr std::uint64_t k2GiB = std::uint64_t{1} << 31;

// A pack of just over 2 GiB, holes but for one entry past 2 GiB and its
// lead block.
std::function<void(const std::string&)> FarPacks(const Bytes& oldData, const Bytes& newData) {
  return [=](const std::string& dir) {
    const auto at = static_cast<std::uint32_t>(k2GiB + 100);
    fixture::WriteFile(dir + "/old.hf",
                       MapBytes({Rec(5, at, static_cast<std::uint32_t>(oldData.size()))}));
    fixture::WriteFile(dir + "/new.hf",
                       MapBytes({Rec(5, at, static_cast<std::uint32_t>(newData.size()))}));
    fixture::WriteSparseFile(dir + "/old.pf", k2GiB + 1000, at - kLead.size(), kLead + oldData);
    fixture::WriteSparseFile(dir + "/new.pf", k2GiB + 2000, at - kLead.size(), kLead + newData);
  };
}

std::vector<PatchCase> PatchCases() {
  const Bytes a = "alpha entry", b = "bravo entry bytes", c = "charlie", d = "delta's data",
              e = "echo 12345";
  const fixture::Pair five = BuildPair({{1, a}, {2, b}, {3, c}, {4, d}, {5, e}});
  const fixture::Pair three = BuildPair({{1, a}, {2, b}, {3, c}});
  fixture::Pair reordered = three;
  reordered.map = MapBytes({Rec(3, 840, 7), Rec(1, 276, 11), Rec(2, 555, 17)});
  fixture::Pair otherSecondSize = three;
  fixture::Record odd = Rec(2, 555, 17);
  odd.secondSize = 999;
  otherSecondSize.map = MapBytes({Rec(1, 276, 11), odd, Rec(3, 840, 7)});
  // Fifty IDs that share one range of 100 KB.
  const Bytes shared = fixture::Pattern(100000);
  std::vector<fixture::Record> sharing;
  for (std::uint32_t id = 1; id <= 50; ++id) sharing.push_back(Rec(id, 276, 100000));
  const fixture::Pair sharingPair = {MapBytes(sharing), kHeader + kLead + shared};
  sharing.push_back(Rec(51, 100276 + 268, 12));
  const fixture::Pair sharingGrown = {MapBytes(sharing), sharingPair.pack + kLead + "a new entry!"};
  const Bytes big = fixture::Pattern(3 << 20);
  Bytes bigEdited = big;
  bigEdited[1 << 20] ^= 0x5a;
  bigEdited.insert(2 << 20, "inserted bytes");
  return {
      {"EveryKindOfChange", five,
       BuildPair({{2, b}, {3, c + " grown"}, {4, d.substr(0, 5)}, {5, "echo 54321"}, {6, "new"}}),
       Counts(1, 3, 1, 1)},
      {"ReorderedMap", three, reordered, Counts(3, 0, 0, 0)},
      {"ReorderedPack", three, BuildPair({{3, c}, {1, a}, {2, b}}), Counts(3, 0, 0, 0)},
      {"EveryRecordField", three, otherSecondSize, Counts(3, 0, 0, 0)},
      {"GapsAndOddLeadBlocks", OddPair("JUNKJUNK", b, "tail"),
       OddPair("junk!", b + "+", "TAIL and more"), Counts(1, 1, 0, 0)},
      // An old pair not laid out as arkiv lays it out is patched with a
      // warning; only the new pair must fit.
      {"OldPairWithoutLeadBlocks",
       {MapBytes({Rec(1, static_cast<std::uint32_t>(kHeader.size()), 5)}), kHeader + "hello"},
       BuildPair({{1, "hello"}}),
       Counts(1, 0, 0, 0),
       nullptr,
       UINT64_MAX,
       "arkiv: warning: old.hf may not belong to old.pf: entry 0 (ID 1): no lead block of 268 "
       "spaces before its data at offset 8; verifyArchive lists every problem\n"},
      {"SizeZeroEntries",
       {MapBytes({Rec(1, 276, 0), Rec(2, 276, 3), Rec(3, 4000000000u, 0)}),
        kHeader + kLead + "abc"},
       {MapBytes({Rec(3, 7, 0), Rec(2, 276, 3), Rec(4, 0, 0)}), kHeader + kLead + "abd"},
       Counts(1, 1, 1, 1)},
      {"LargeEntryEdited", BuildPair({{1, big}, {2, a}}), BuildPair({{1, bigEdited}, {2, a}}),
       Counts(1, 1, 0, 0)},
      {"EntryPast2GiB", {}, {}, Counts(0, 1, 0, 0), FarPacks("far away, old", "far away, new!")},
      {"EqualPairs", five, five, Counts(5, 0, 0, 0), nullptr, 128},
      // A range that several entries share is in the patch once, or not at
      // all when nothing is compressed against it.
      {"EqualPairsSharingData", sharingPair, sharingPair, Counts(50, 0, 0, 0), nullptr, 128},
      {"SharedDataKept", sharingPair, sharingGrown, Counts(50, 0, 1, 0), nullptr, 200},
      {"EmptyPairs", BuildPair({}), BuildPair({}), Counts(0, 0, 0, 0), nullptr, 128},
      {"FromEmpty", BuildPair({}), three, Counts(0, 0, 3, 0)},
      {"ToEmpty", three, BuildPair({}), Counts(0, 0, 0, 3)},
  };
}

class CliPatchRoundTrip : public ::testing::TestWithParam<PatchCase> {};

TEST_P(CliPatchRoundTrip, RebuildsTheNewPairByteForByte) {
  const PatchCase& c = GetParam();
  fixture::ScratchDir dir;
  if (c.prepare) {
    c.prepare(dir.Path());
  } else {
    fixture::WriteFile(dir / "old.hf", c.old.map);
    fixture::WriteFile(dir / "old.pf", c.old.pack);
    fixture::WriteFile(dir / "new.hf", c.next.map);
    fixture::WriteFile(dir / "new.pf", c.next.pack);
  }
  const std::set<std::string> files = {"old.hf", "old.pf", "new.hf", "new.pf", "p.akp"};

  const cli::Result made =
      cli::Run({"makePatch", "old.hf", "old.pf", "new.hf", "new.pf", "p.akp"}, dir.Path());
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  const std::uint64_t size = std::filesystem::file_size(dir / "p.akp");
  EXPECT_EQ(made.out, target::Output(Summary("p.akp", size, c.counts)));
  EXPECT_EQ(made.err, target::Output(c.warning));
  EXPECT_LE(size, c.maxPatchSize);
  EXPECT_EQ(Listing(dir.Path()), files);

  const cli::Result copied =
      cli::Run({"applyPatch", "old.hf", "old.pf", "p.akp", "out.hf", "out.pf"}, dir.Path());
  ASSERT_EQ(copied.exitCode, 0) << copied.out << copied.err;
  EXPECT_EQ(copied.out, target::Output(lines::Created("out.pf", "out.hf")));
  EXPECT_TRUE(SameBytes(dir / "out.hf", dir / "new.hf"));
  EXPECT_TRUE(SameBytes(dir / "out.pf", dir / "new.pf"));
  std::filesystem::remove(dir / "out.hf");
  std::filesystem::remove(dir / "out.pf");

  const cli::Result updated = cli::Run({"applyPatch", "old.hf", "old.pf", "p.akp"}, dir.Path());
  ASSERT_EQ(updated.exitCode, 0) << updated.out << updated.err;
  EXPECT_EQ(updated.out, target::Output(lines::Updated("old.pf", "old.hf")));
  EXPECT_TRUE(SameBytes(dir / "old.hf", dir / "new.hf"));
  EXPECT_TRUE(SameBytes(dir / "old.pf", dir / "new.pf"));
  EXPECT_EQ(Listing(dir.Path()), files);
}

INSTANTIATE_TEST_SUITE_P(CliPairs, CliPatchRoundTrip, ::testing::ValuesIn(PatchCases()),
                         [](const auto& info) { return info.param.name; });

// The pair the refusals start from, and a patch made from it: entry 2 is
// kept but moves (a copy of that entry alone), entry 1 grows (a delta
// against it), and the pack's start stays (a copy of a run of bytes).
struct Refusal {
  std::string name;
  // Edits copies in memory of the old pair and of the finished patch; the test writes them back
  // before it applies the patch. A case changes whichever of them it needs.
  std::function<void(fixture::Pair& old, Bytes& patch)> damage;
  std::string out;  // before the report
  std::string report;
  // Applies in place unless a case gives its own arguments.
  std::vector<std::string> args = {"applyPatch", "old.hf", "old.pf", "p.akp"};
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// These four must stay in this order: constants in one source file are initialized from top to
// bottom, and the pairs are built from the strings.
const Bytes kOne = "the first entry's bytes", kTwo = "the second entry";
const fixture::Pair kOld = BuildPair({{1, kOne}, {2, kTwo}});
const fixture::Pair kNew = BuildPair({{2, kTwo}, {1, kOne + " and more"}});

// The part names what failed its check: the file map, an entry by its ID, or a range of the old
// pack's bytes.
std::string Differs(const std::string& part) {
  return "Patch p.akp was made for another version of old.pf: " + part + " differs\n";
}

// Flipping the lowest bit is sure to change the byte and leaves the length alone, so a refusal
// cannot come from a size that no longer fits.
void FlipAt(Bytes& bytes, std::size_t at) { bytes[at] = static_cast<char>(bytes[at] ^ 0x01); }

std::vector<Refusal> Refusals() {
  const std::string damaged =
      "Patch p.akp is damaged or cut short: its bytes do not match its own hash.\n";
  const std::string format = cli::InvalidFileFormat(source::kPatching);
  // Found by searching, so that the expected ranges follow the pack's layout. Entry 1 has 23 bytes
  // at 276, which makes its range "bytes 276 to 299": the end is the offset just past the last
  // byte.
  const std::size_t one = kOld.pack.find(kOne), two = kOld.pack.find(kTwo);
  // The expected lines also fix the order of the checks. A patch cut to 5 bytes still starts with
  // "AKPT" and is called damaged, while an empty one is no patch at all. Changing the version byte
  // at offset 4 also breaks the hash, yet the version is what gets reported, so it is looked at
  // first.
  return {
      // The changed entry's old data is part of the reference the new
      // bytes are compressed against, named by its range.
      {"FlippedByteInReference", [=](fixture::Pair& old, Bytes&) { FlipAt(old.pack, one + 3); },
       Differs("bytes " + std::to_string(one) + " to " + std::to_string(one + kOne.size())),
       format},
      {"FlippedByteInKeptEntry", [=](fixture::Pair& old, Bytes&) { FlipAt(old.pack, two + 3); },
       Differs("entry 2"), format},
      {"FlippedByteInCopiedRun", [](fixture::Pair& old, Bytes&) { FlipAt(old.pack, 100); },
       Differs("bytes 0 to 276"), format},
      {"AnotherFileMap", [](fixture::Pair& old, Bytes&) { FlipAt(old.map, 8 + 24 + 8); },
       Differs("the file map"), format},
      {"AnotherArchive",
       [](fixture::Pair& old, Bytes&) {
         // Map and pack both differ from what the patch expects here; the file map is the one
         // reported.
         old = BuildPair({{1, "some other archive"}});
       },
       Differs("the file map"), format},
      {"FlippedBytePatch", [](fixture::Pair&, Bytes& patch) { FlipAt(patch, patch.size() / 2); },
       damaged, format},
      {"FlippedPatchHash", [](fixture::Pair&, Bytes& patch) { FlipAt(patch, patch.size() - 1); },
       damaged, format},
      {"TruncatedPatch", [](fixture::Pair&, Bytes& patch) { patch.resize(patch.size() - 1); },
       damaged, format},
      {"PatchOfLeadOnly", [](fixture::Pair&, Bytes& patch) { patch.resize(5); }, damaged, format},
      {"EmptyPatch", [](fixture::Pair&, Bytes& patch) { patch.clear(); },
       "p.akp is not a patch: it does not start with \"AKPT\".\n", format},
      {"NotAPatch", [](fixture::Pair& old, Bytes& patch) { patch = old.map; },
       "p.akp is not a patch: it does not start with \"AKPT\".\n", format},
      {"UnknownVersion", [](fixture::Pair&, Bytes& patch) { patch[4] = 3; },
       "Patch p.akp has version 3, which this arkiv cannot read: it reads version 2.\n", format},
      {"ToOtherFiles",
       [=](fixture::Pair& old, Bytes&) { FlipAt(old.pack, two); },
       Differs("entry 2"),
       format,
       {"applyPatch", "old.hf", "old.pf", "p.akp", "out.hf", "out.pf"}},
      {"MapWithBytesAfterItsRecords", [](fixture::Pair& old, Bytes&) { old.map += "xy"; },
       "old.hf is not a valid file map (it holds 2 bytes after its last record, as a pack file "
       "given "
       "in its place would).\n",
       format},
  };
}

// Lays out kOld as old.hf and old.pf and kNew as new.hf and new.pf in `dir`.
void WritePairs(const fixture::ScratchDir& dir) {
  fixture::WriteFile(dir / "old.hf", kOld.map);
  fixture::WriteFile(dir / "old.pf", kOld.pack);
  fixture::WriteFile(dir / "new.hf", kNew.map);
  fixture::WriteFile(dir / "new.pf", kNew.pack);
}

// makePatch of those pairs into p.akp; its exit status.
int MakeThePatch(const fixture::ScratchDir& dir) {
  return cli::Run({"makePatch", "old.hf", "old.pf", "new.hf", "new.pf", "p.akp"}, dir.Path())
      .exitCode;
}

class CliPatchRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(CliPatchRefusal, LeavesThePairAsItWas) {
  const Refusal& r = GetParam();
  fixture::ScratchDir dir;
  WritePairs(dir);
  ASSERT_EQ(MakeThePatch(dir), 0);
  fixture::Pair old = kOld;
  Bytes patch = fixture::ReadFile(dir / "p.akp");
  r.damage(old, patch);
  fixture::WriteFile(dir / "old.hf", old.map);
  fixture::WriteFile(dir / "old.pf", old.pack);
  fixture::WriteFile(dir / "p.akp", patch);
  const std::set<std::string> files = Listing(dir.Path());

  const cli::Result result = cli::Run(r.args, dir.Path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(cli::NormalizeReport(result.out), target::Output(r.out + r.report));
  EXPECT_NE(result.err, "");
  EXPECT_EQ(fixture::ReadFile(dir / "old.hf"), old.map);
  EXPECT_EQ(fixture::ReadFile(dir / "old.pf"), old.pack);
  EXPECT_EQ(Listing(dir.Path()), files);
}

INSTANTIATE_TEST_SUITE_P(CliPatches, CliPatchRefusal, ::testing::ValuesIn(Refusals()),
                         [](const auto& info) { return info.param.name; });

// A patch from `old` to `next` written through the patch layout's own
// writer, with none of makePatch's checks of the new pair: the old map's
// bytes again when `next` has them, otherwise the new map's residual form in
// frames against the old one's; the whole new pack as the stream. Hashes
// and all are right, so only a check of the result can refuse it.
void CraftPatch(const fixture::Pair& old, const fixture::Pair& next, const std::string& path) {
  const auto view = [](Bytes& text) {
    return std::span<std::byte>(reinterpret_cast<std::byte*>(text.data()), text.size());
  };
  const auto hash = [](const Bytes& text) { return ContentHash::Of(text.data(), text.size()); };
  platform::File file = platform::File::OpenWrite(path.c_str());
  platform::BufferedWriter out(file);
  patch::PatchWriter writer(out);
  patch::SegmentCodec codec;
  std::vector<std::byte> frame;
  patch::Start start;
  start.oldMapSize = old.map.size();
  start.oldMapHash = hash(old.map);
  if (next.map != old.map) {
    start.mapCoding = patch::MapCoding::kCoded;
    start.newMapSize = next.map.size();
    start.newMapHash = hash(next.map);
  }
  writer.Begin(start);
  if (start.mapCoding == patch::MapCoding::kCoded) {
    Bytes oldResidual = old.map, newResidual = next.map;
    patch::MapResidual(patch::MapResidual::Way::kToResidual).Code(view(oldResidual));
    patch::MapResidual(patch::MapResidual::Way::kToResidual).Code(view(newResidual));
    for (std::uint64_t k = 0; k < patch::SegmentCount(next.map.size()); ++k) {
      const patch::Window window = patch::ReferenceWindow(old.map.size(), next.map.size(), k);
      codec.Compress(
          view(newResidual)
              .subspan(k * patch::kSegmentSize, patch::SegmentLength(next.map.size(), k)),
          view(oldResidual).subspan(window.from, window.length), frame);
      writer.Frame(frame);
    }
  }
  writer.PackSize(next.pack.size());
  writer.ReferenceCount(0);
  writer.StreamLength(next.pack.size());
  writer.Operation({patch::OpKind::kData, {}, next.pack.size(), 0});
  Bytes pack = next.pack;
  codec.Compress(view(pack), {}, frame);
  writer.Frame(frame);
  writer.End(hash(next.pack));
  out.Flush();
  file.Close();
}

// Patches whose hashes are right but whose result is no archive: refused
// before anything is committed, in place and to other files, with the pair
// and the destinations as they were. The first applies, to show that the
// crafted patches are patches.
struct ResultCase {
  std::string name;
  fixture::Pair next;
  std::string problem;  // empty: the patch applies
};

void PrintTo(const ResultCase& r, std::ostream* os) { *os << r.name; }

std::vector<ResultCase> Results() {
  const auto two = static_cast<std::uint32_t>(kTwo.size());
  const std::string notFit = "the new file map does not fit the new pack file: ";
  return {
      {"FitPair", kNew, ""},
      {"NewMapIsAPack",
       {kNew.pack, kNew.pack},
       "the new file map holds " + std::to_string(kNew.pack.size() - 8) +
           " bytes after its last record, as a pack file would"},
      {"NewMapRepeatsAnID",
       {MapBytes({Rec(2, 276, two), Rec(2, 276, two)}), kNew.pack},
       "cannot load the new file map: entry 1 repeats ID 2"},
      {"NewMapOfAnotherFormat",
       {MapBytes({Rec(2, 276, two)}, 17), kNew.pack},
       "the new file map is not a valid file map (magic number is 17 instead of 16)"},
      {"EntryPastTheNewPack",
       {MapBytes({Rec(2, 276, two), Rec(1, 276, 5000)}), kNew.pack},
       notFit + "entry 1 (ID 1): offset 276 and size 5000 reach past the end of the pack file (" +
           std::to_string(kNew.pack.size()) + " bytes)"},
      {"EntryNotBehindALeadBlock",
       {MapBytes({Rec(2, 280, 4)}), kNew.pack},
       notFit + "entry 0 (ID 2): no lead block of 268 spaces before its data at offset 280"},
      {"OldMapAgainWithAShortPack",
       {kOld.map, kOld.pack.substr(0, kOld.pack.size() - 1)},
       notFit + "entry 1 (ID 2): offset " + std::to_string(kOld.pack.find(kTwo)) + " and size " +
           std::to_string(kTwo.size()) + " reach past the end of the pack file (" +
           std::to_string(kOld.pack.size() - 1) + " bytes)"},
  };
}

class CliPatchResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(CliPatchResult, IsCommittedOnlyWhenItIsAnArchive) {
  const ResultCase& r = GetParam();
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "to other files");
    fixture::ScratchDir dir;
    fixture::WriteFile(dir / "old.hf", kOld.map);
    fixture::WriteFile(dir / "old.pf", kOld.pack);
    CraftPatch(kOld, r.next, dir / "p.akp");
    std::vector<std::string> args = {"applyPatch", "old.hf", "old.pf", "p.akp"};
    if (!inPlace) args.insert(args.end(), {"out.hf", "out.pf"});
    const std::set<std::string> files = Listing(dir.Path());
    const cli::Result result = cli::Run(args, dir.Path());
    if (r.problem.empty()) {
      ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
      EXPECT_EQ(fixture::ReadFile(dir / (inPlace ? "old.hf" : "out.hf")), r.next.map);
      EXPECT_EQ(fixture::ReadFile(dir / (inPlace ? "old.pf" : "out.pf")), r.next.pack);
      continue;
    }
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(
        cli::NormalizeReport(result.out),
        target::Output("Patch p.akp does not make an archive: " + r.problem +
                       ". Nothing was changed.\n" + cli::InvalidFileFormat(source::kPatching)));
    EXPECT_EQ(result.err, target::Output("arkiv: cannot apply patch p.akp: " + r.problem + "\n"));
    EXPECT_EQ(fixture::ReadFile(dir / "old.hf"), kOld.map);
    EXPECT_EQ(fixture::ReadFile(dir / "old.pf"), kOld.pack);
    EXPECT_EQ(Listing(dir.Path()), files);
  }
}

INSTANTIATE_TEST_SUITE_P(CliPatches, CliPatchResult, ::testing::ValuesIn(Results()),
                         [](const auto& info) { return info.param.name; });

// A new pair that would fail that check is refused before any patch is
// written: an entry past the end of its pack (in both versions here), one
// not behind a lead block, a pack given as the map, a repeated ID.
TEST(CliMakePatch, RefusesANewPairThatIsNoArchive) {
  const Bytes pastEnd = MapBytes({Rec(2, 276, 5000)});
  struct Case {
    fixture::Pair old, next;
    std::string out;
    std::string report;
  };
  const std::string format = cli::InvalidFileFormat(source::kPatching);
  const std::string noFit = "File map new.hf does not fit pack file new.pf: entry 0 (ID 2): ";
  const std::string tail =
      ". A patch to them would make a pair that no command reads, so none was written. "
      "verifyArchive shows every problem.\n";
  const std::vector<Case> cases = {
      {{pastEnd, kOld.pack},
       {pastEnd, kOld.pack},
       noFit + "offset 276 and size 5000 reach past the end of the pack file (" +
           std::to_string(kOld.pack.size()) + " bytes)" + tail,
       format},
      {kOld,
       {MapBytes({Rec(2, 280, 4)}), kNew.pack},
       noFit + "no lead block of 268 spaces before its data at offset 280" + tail,
       format},
      {kOld,
       {kNew.pack, kNew.pack},
       "new.hf is not a valid file map (it holds " + std::to_string(kNew.pack.size() - 8) +
           " bytes after its last record, as a pack file given in its place would).\n",
       format},
      {kOld,
       {MapBytes({Rec(2, 276, 4), Rec(2, 276, 4)}), kNew.pack},
       "",
       cli::InvalidParam(source::kFileMap)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    fixture::ScratchDir dir;
    fixture::WriteFile(dir / "old.hf", c.old.map);
    fixture::WriteFile(dir / "old.pf", c.old.pack);
    fixture::WriteFile(dir / "new.hf", c.next.map);
    fixture::WriteFile(dir / "new.pf", c.next.pack);
    const std::set<std::string> files = Listing(dir.Path());
    const cli::Result result =
        cli::Run({"makePatch", "old.hf", "old.pf", "new.hf", "new.pf", "p.akp"}, dir.Path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(cli::NormalizeReport(result.out), target::Output(c.out + c.report));
    EXPECT_NE(result.err, "");
    EXPECT_EQ(Listing(dir.Path()), files);
  }
}

// A patch path that is one of the inputs, by any name, is refused before
// anything is read or written.
TEST(CliMakePatch, RefusesAnInputAsThePatch) {
  fixture::ScratchDir dir;
  WritePairs(dir);
  std::filesystem::create_hard_link(dir / "new.pf", dir / "link.pf");
  const std::set<std::string> files = Listing(dir.Path());
  for (const std::string patch : {"old.hf", "old.pf", "new.hf", "./new.pf", "link.pf"}) {
    const cli::Result result =
        cli::Run({"makePatch", "old.hf", "old.pf", "new.hf", "new.pf", patch}, dir.Path());
    EXPECT_EQ(result.exitCode, 1) << patch;
    EXPECT_EQ(cli::NormalizeReport(result.out),
              target::Output(patch +
                             " is one of the patch's inputs: name another file for the "
                             "patch.\n" +
                             cli::InvalidParam(source::kPatching)))
        << patch;
    EXPECT_EQ(Listing(dir.Path()), files) << patch;
    EXPECT_EQ(fixture::ReadFile(dir / "old.hf"), kOld.map);
    EXPECT_EQ(fixture::ReadFile(dir / "new.pf"), kNew.pack);
  }
}

// A destination that is the patch being applied, by any name, is refused
// with nothing written: the patch is an input, as the pair is.
TEST(CliApplyPatch, RefusesThePatchAsADestination) {
  fixture::ScratchDir dir;
  WritePairs(dir);
  ASSERT_EQ(MakeThePatch(dir), 0);
  std::filesystem::create_hard_link(dir / "p.akp", dir / "link.akp");
  const Bytes patch = fixture::ReadFile(dir / "p.akp");
  const std::set<std::string> files = Listing(dir.Path());
  for (const std::vector<std::string>& dests :
       {std::vector<std::string>{"k.hf", "p.akp"}, {"./p.akp", "k.pf"}, {"k.hf", "link.akp"}}) {
    const std::string& named = dests[0] == "k.hf" ? dests[1] : dests[0];
    const cli::Result result =
        cli::Run({"applyPatch", "old.hf", "old.pf", "p.akp", dests[0], dests[1]}, dir.Path());
    EXPECT_EQ(result.exitCode, 1) << named;
    EXPECT_EQ(cli::NormalizeReport(result.out),
              target::Output(named + " is the patch being applied: name another destination.\n" +
                             cli::InvalidParam(source::kPatching)))
        << named;
    EXPECT_EQ(result.err,
              target::Output("arkiv: cannot write " + named + ": it is the patch applied\n"));
    EXPECT_EQ(Listing(dir.Path()), files) << named;
    EXPECT_EQ(fixture::ReadFile(dir / "p.akp"), patch) << named;
    EXPECT_EQ(fixture::ReadFile(dir / "old.pf"), kOld.pack) << named;
  }
}

// A patch or a destination named like a file that arkiv keeps beside a pair
// the run names (by any spelling of that name) is refused, with nothing
// written: every later run would read it as a leftover of that pair.
TEST(CliPatch, RefusesANameArkivKeepsBesideAPair) {
  fixture::ScratchDir dir;
  WritePairs(dir);
  ASSERT_EQ(MakeThePatch(dir), 0);
  const std::set<std::string> files = Listing(dir.Path());
  struct Named {
    std::vector<std::string> args;
    std::string file;
    std::string what;
  };
  const std::vector<std::string> make = {"makePatch", "old.hf", "old.pf", "new.hf", "new.pf"};
  const auto with = [](std::vector<std::string> args, const std::string& last) {
    args.push_back(last);
    return args;
  };
  const std::string lockOf = "the lock file of ";
  const std::vector<Named> names = {
      {with(make, "old.pf.lock"), "old.pf.lock", lockOf + "old.pf"},
      {with(make, "./new.hf.lock"), "./new.hf.lock", lockOf + "new.hf"},
      {with(make, "new.hf.lock.old"), "new.hf.lock.old",
       "the old copy of new.hf that a rewrite keeps between its renames"},
      {with(make, "old.hf.lock.new"), "old.hf.lock.new",
       "the second name that the lock file of old.hf has while it is made"},
      {with(make, "new.pf.partial"), "new.pf.partial",
       "the partial copy of an entry that an interrupted extraction over new.pf may have left"},
      {{"applyPatch", "old.hf", "old.pf", "p.akp", "k.hf", "old.pf.lock"},
       "old.pf.lock",
       lockOf + "old.pf"},
      {{"applyPatch", "old.hf", "old.pf", "p.akp", "./old.hf.lock", "k.pf"},
       "./old.hf.lock",
       lockOf + "old.hf"},
  };
  for (const Named& named : names) {
    const cli::Result result = cli::Run(named.args, dir.Path());
    EXPECT_EQ(result.exitCode, 1) << named.file;
    EXPECT_EQ(cli::NormalizeReport(result.out),
              target::Output(named.file + " is named like " + named.what +
                             ": arkiv makes, renames and removes that file on its own, so no "
                             "archive file, destination or data file may have its name.\n" +
                             cli::InvalidParam(source::kPatching)))
        << named.file;
    EXPECT_EQ(result.err, target::Output("arkiv: cannot use " + named.file + ": it is named like " +
                                         named.what + "\n"))
        << named.file;
    EXPECT_EQ(Listing(dir.Path()), files) << named.file;
  }
  EXPECT_EQ(fixture::ReadFile(dir / "old.hf"), kOld.map);
  EXPECT_EQ(fixture::ReadFile(dir / "old.pf"), kOld.pack);
}

// A patch made into standard output (/dev/stdout) is the whole of what
// arrives there, after what a log held already or alone through a pipe, and
// applies; its summary line goes to standard error. Linux only: under wine
// /dev/stdout is no name of a file.
TEST(CliMakePatch, IntoStandardOutputHoldsThePatchAlone) {
  if (const std::string why = target::Lacks(target::Feature::kDeviceFiles); !why.empty()) {
    GTEST_SKIP() << why;
  }
  fixture::ScratchDir dir;
  WritePairs(dir);
  ASSERT_EQ(MakeThePatch(dir), 0);
  const Bytes patch = fixture::ReadFile(dir / "p.akp");
  for (const cli::Output output : {cli::Output::kAppendedLog, cli::Output::kPipe}) {
    const bool log = output == cli::Output::kAppendedLog;
    const cli::Result result =
        cli::Run({"makePatch", "old.hf", "old.pf", "new.hf", "new.pf", "/dev/stdout"}, dir.Path(),
                 {.output = output});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, (log ? std::string(cli::kLogLine) : std::string()) + patch);
    EXPECT_EQ(result.err, Summary("/dev/stdout", patch.size(),
                                  "1 entries kept, 1 changed, 0 added, 0 removed"));
  }
  EXPECT_EQ(Listing(dir.Path()),
            (std::set<std::string>{"old.hf", "old.pf", "new.hf", "new.pf", "p.akp"}));
}

}  // namespace
