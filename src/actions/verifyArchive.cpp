#include "actions/verifyArchive.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "actions/actionFrame.h"
#include "archive/readPair.h"
#include "filemap/arkFileMap.h"
#include "filemap/layout.h"
#include "platform/failure.h"
#include "platform/file.h"
#include "platform/view.h"

namespace {

// What one entry's data looks like from the map: where it lies and which
// record it came from.
struct Span {
  std::uint32_t offset;
  std::uint32_t size;
  int index;
  std::uint64_t End() const { return std::uint64_t{offset} + size; }
};

enum class Fault { kPastEnd, kNoLeadBlock, kOverlap };

struct Problem {
  int index;
  Fault fault;
  int other;  // for kOverlap: the entry overlapped
};

// The pack, looked at in place: a million lead blocks would cost a million
// reads, where a view of the file costs a few page faults per thousand.
// Where the system maps nothing, or the mapped bytes are gone, each block is
// read instead, one at a time.
class PackBytes {
 public:
  PackBytes(platform::File& pack, std::uint64_t size)
      : pack_(pack), size_(size), view_(pack, size) {}

  // The `length` bytes at `offset` (at most a lead block's), or null when
  // the pack ends first, also when another program shortened it meanwhile.
  const unsigned char* At(std::uint64_t offset, std::size_t length) {
    if (offset > size_ || length > size_ - offset || length > sizeof block_) return nullptr;
    if (view_.Copy(offset, length, block_)) return block_;
    return pack_.ReadAt(offset, block_, length) == length ? block_ : nullptr;
  }

 private:
  platform::File& pack_;
  std::uint64_t size_;
  platform::FileView view_;
  unsigned char block_[layout::kLeadBlockSize] = {};
};

// Whether the 268 bytes just before `offset` are all spaces.
bool BehindLeadBlock(PackBytes& pack, std::uint64_t offset) {
  if (offset < layout::kLeadBlock.size()) return false;
  const unsigned char* block =
      pack.At(offset - layout::kLeadBlock.size(), layout::kLeadBlock.size());
  return block != nullptr &&
         std::memcmp(block, layout::kLeadBlock.data(), layout::kLeadBlock.size()) == 0;
}

// The entries with data, in pack order (ties in map order).
std::vector<Span> SpansInPackOrder(const arkFileMap& fileMap) {
  std::vector<Span> spans;
  const int count = fileMap.GetEntryCount();
  for (int i = 0; i < count; ++i) {
    const arkFileMapEntry* entry = fileMap.GetEntryAt(i);
    if (entry->GetSize() > 0) spans.push_back({entry->GetOffset(), entry->GetSize(), i});
  }
  const auto before = [](const Span& a, const Span& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
  };
  // A pair as the writers lay it out is in pack order already.
  if (!std::is_sorted(spans.begin(), spans.end(), before)) {
    std::sort(spans.begin(), spans.end(), before);
  }
  return spans;
}

struct Findings {
  std::vector<Problem> problems;
  std::uint64_t covered = 0;  // pack bytes inside at least one entry
};

// One walk through the pack in order: each entry's range, its lead block,
// and whether it starts before an earlier one ends.
Findings Check(PackBytes& pack, std::uint64_t packSize, const std::vector<Span>& spans) {
  Findings findings;
  std::uint64_t reach = 0;  // the furthest end so far
  int reaching = -1;        // the entry that reaches it
  for (const Span& span : spans) {
    if (span.offset > packSize || span.size > packSize - span.offset) {
      findings.problems.push_back({span.index, Fault::kPastEnd, 0});
    } else if (!BehindLeadBlock(pack, span.offset)) {
      findings.problems.push_back({span.index, Fault::kNoLeadBlock, 0});
    }
    if (reaching >= 0 && span.offset < reach) {
      findings.problems.push_back({span.index, Fault::kOverlap, reaching});
    }
    const std::uint64_t start = std::max<std::uint64_t>(span.offset, reach);
    const std::uint64_t end = std::min(span.End(), packSize);
    if (end > start) findings.covered += end - start;
    if (span.End() > reach) {
      reach = span.End();
      reaching = span.index;
    }
  }
  std::sort(findings.problems.begin(), findings.problems.end(),
            [](const Problem& a, const Problem& b) {
              return a.index != b.index ? a.index < b.index : a.fault < b.fault;
            });
  return findings;
}

// The size of the pack that compactArchive writes for this map.
std::uint64_t CompactSize(const arkFileMap& fileMap) {
  std::uint64_t dataSize = 0;
  for (int i = 0; i < fileMap.GetEntryCount(); ++i) dataSize += fileMap.GetEntryAt(i)->GetSize();
  return layout::CompactPackSize(static_cast<std::uint64_t>(fileMap.GetEntryCount()), dataSize);
}

// Whether the pack is byte for byte what compactArchive writes for the map,
// given that no entry has a problem: its header, and every entry, those of
// size 0 included, at the next place behind a lead block.
bool IsCompact(const arkFileMap& fileMap, PackBytes& pack, std::uint64_t packSize) {
  if (packSize != CompactSize(fileMap)) return false;
  unsigned char expected[layout::kPackHeaderSize];
  layout::EncodePackHeader(expected);
  const unsigned char* header = pack.At(0, sizeof expected);
  if (header == nullptr || !std::equal(expected, expected + sizeof expected, header)) return false;
  std::uint64_t position = layout::kPackHeaderSize;
  for (int i = 0; i < fileMap.GetEntryCount(); ++i) {
    const arkFileMapEntry* entry = fileMap.GetEntryAt(i);
    position += layout::kLeadBlockSize;
    if (entry->GetOffset() != position) return false;
    // Entries with data had their lead block checked already.
    if (entry->GetSize() == 0 && !BehindLeadBlock(pack, position)) return false;
    position += entry->GetSize();
  }
  return true;
}

void PrintProblem(const arkFileMap& fileMap, const Problem& problem, std::uint64_t packSize) {
  const arkFileMapEntry* entry = fileMap.GetEntryAt(problem.index);
  std::printf("Entry %i (ID %u): ", problem.index, entry->GetID());
  switch (problem.fault) {
    case Fault::kPastEnd:
      std::printf("offset %u and size %u reach past the end of the pack file (%" PRIu64 " bytes)\n",
                  entry->GetOffset(), entry->GetSize(), packSize);
      break;
    case Fault::kNoLeadBlock:
      std::printf("no lead block of %zu spaces before its data at offset %u\n",
                  layout::kLeadBlockSize, entry->GetOffset());
      break;
    case Fault::kOverlap: {
      const arkFileMapEntry* other = fileMap.GetEntryAt(problem.other);
      std::printf("its data overlaps that of entry %i (ID %u)\n", problem.other, other->GetID());
      break;
    }
  }
}

// "1 entry", "2 entries"; with `none`, "no entries" for 0.
std::string Amount(std::uint64_t count, const char* one, const char* many, bool none = false) {
  if (count == 0 && none) return std::string("no ") + many;
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

int verifyArchive(const char* fileMapPath, const char* packPath) {
  arkFileMap fileMap;
  return RunAction([&] {
    platform::File pack =
        ReadPair(fileMap, fileMapPath, packPath, [](const arkFileMap&) { return true; });
    const std::uint64_t packSize = pack.Size();
    if (packSize == platform::File::kUnknownSize) {
      throw kuExplained(
          kueInvalidParam(kuSite::Here()),
          "%s is not a regular file: there is no size to check the entries against.\n", packPath);
    }

    PackBytes bytes(pack, packSize);
    const Findings findings = Check(bytes, packSize, SpansInPackOrder(fileMap));
    for (const Problem& problem : findings.problems) PrintProblem(fileMap, problem, packSize);

    std::uint64_t dataBytes = 0;
    for (int i = 0; i < fileMap.GetEntryCount(); ++i) dataBytes += fileMap.GetEntryAt(i)->GetSize();
    const std::uint64_t compactSize = CompactSize(fileMap);
    std::string layoutText;
    if (findings.problems.empty() && IsCompact(fileMap, bytes, packSize)) {
      layoutText = "exactly as compactArchive writes it";
    } else if (compactSize < packSize) {
      layoutText = "compactArchive would save " + Amount(packSize - compactSize, "byte", "bytes");
    } else if (compactSize == packSize) {
      layoutText = "compactArchive would rewrite it at the same size";
    } else {
      layoutText = "compactArchive would add " + Amount(compactSize - packSize, "byte", "bytes");
    }
    const std::string counts =
        Amount(findings.problems.size(), "problem", "problems", true) + ", " +
        Amount(static_cast<std::uint64_t>(fileMap.GetEntryCount()), "entry", "entries", true) +
        ", " + Amount(dataBytes, "data byte", "data bytes") + ", " +
        Amount(packSize - findings.covered, "byte", "bytes") + " outside every entry";
    std::printf("Verified archive %s and file map %s: %s, %s\n", packPath, fileMapPath,
                counts.c_str(), layoutText.c_str());
    if (!findings.problems.empty()) {
      throw kueInvalidFileFormat(
          kuSite::Here(),
          platform::Joined({"the file map ", platform::Quoted(fileMapPath), " does not fit ",
                            platform::Quoted(packPath), ": ",
                            Amount(findings.problems.size(), "problem", "problems", true)}));
    }
    return 0;
  });
}
