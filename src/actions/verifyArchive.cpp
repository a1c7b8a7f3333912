#include "actions/verifyArchive.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "actions/actionFrame.h"
#include "archive/pairCheck.h"
#include "archive/readPair.h"
#include "filemap/arkFileMap.h"
#include "filemap/layout.h"
#include "platform/failure.h"
#include "platform/file.h"

namespace {

// What one entry's data looks like from the map: where it lies and which
// record it came from.
struct Span {
  std::uint32_t offset;
  std::uint32_t size;
  int index;
  std::uint64_t End() const { return std::uint64_t{offset} + size; }
};

// A problem of one entry: one that CheckEntry finds, or an overlap with
// the entry `other`.
struct Problem {
  int index;
  EntryFault fault;  // kNone for an overlap
  int other;
};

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
Findings Check(PackBytes& pack, const std::vector<Span>& spans) {
  const std::uint64_t packSize = pack.Size();
  Findings findings;
  std::uint64_t reach = 0;  // the furthest end so far
  int reaching = -1;        // the entry that reaches it
  for (const Span& span : spans) {
    if (const EntryFault fault = CheckEntry(pack, span.offset, span.size);
        fault != EntryFault::kNone) {
      findings.problems.push_back({span.index, fault, 0});
    }
    if (reaching >= 0 && span.offset < reach) {
      findings.problems.push_back({span.index, EntryFault::kNone, reaching});
    }
    const std::uint64_t start = std::max<std::uint64_t>(span.offset, reach);
    const std::uint64_t end = std::min(span.End(), packSize);
    if (end > start) findings.covered += end - start;
    if (span.End() > reach) {
      reach = span.End();
      reaching = span.index;
    }
  }
  std::sort(
      findings.problems.begin(), findings.problems.end(), [](const Problem& a, const Problem& b) {
        // An entry's own fault before its overlaps.
        const auto rank = [](const Problem& p) { return p.fault == EntryFault::kNone ? 1 : 0; };
        return a.index != b.index ? a.index < b.index : rank(a) < rank(b);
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
  if (!layout::IsPackHeader(pack.At(0, layout::kPackHeaderSize), layout::kPackHeaderSize)) {
    return false;
  }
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
  if (problem.fault != EntryFault::kNone) {
    std::printf("%s\n", DescribeFault(problem.fault, *entry, packSize).c_str());
    return;
  }
  const arkFileMapEntry* other = fileMap.GetEntryAt(problem.other);
  std::printf("its data overlaps that of entry %i (ID %u)\n", problem.other, other->GetID());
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
    // A pack given as the map would read as a map of no entries and pass.
    RefuseBytesAfterRecords(fileMapPath, fileMap);
    const std::uint64_t packSize = pack.Size();
    if (packSize == platform::File::kUnknownSize) {
      throw kuExplained(
          kueInvalidParam(kuSite::Here()),
          "%s is not a regular file: there is no size to check the entries against.\n", packPath);
    }

    PackBytes bytes(pack, packSize);
    const Findings findings = Check(bytes, SpansInPackOrder(fileMap));
    for (const Problem& problem : findings.problems) PrintProblem(fileMap, problem, packSize);
    const std::size_t problems = findings.problems.size();

    std::uint64_t dataBytes = 0;
    for (int i = 0; i < fileMap.GetEntryCount(); ++i) dataBytes += fileMap.GetEntryAt(i)->GetSize();
    const std::uint64_t compactSize = CompactSize(fileMap);
    std::string layoutText;
    if (problems == 0 && IsCompact(fileMap, bytes, packSize)) {
      layoutText = "exactly as compactArchive writes it";
    } else if (compactSize < packSize) {
      layoutText = "compactArchive would save " + Amount(packSize - compactSize, "byte", "bytes");
    } else if (compactSize == packSize) {
      layoutText = "compactArchive would rewrite it at the same size";
    } else {
      layoutText = "compactArchive would add " + Amount(compactSize - packSize, "byte", "bytes");
    }
    const std::string counts =
        Amount(problems, "problem", "problems", true) + ", " +
        Amount(static_cast<std::uint64_t>(fileMap.GetEntryCount()), "entry", "entries", true) +
        ", " + Amount(dataBytes, "data byte", "data bytes") + ", " +
        Amount(packSize - findings.covered, "byte", "bytes") + " outside every entry";
    std::printf("Verified archive %s and file map %s: %s, %s\n", packPath, fileMapPath,
                counts.c_str(), layoutText.c_str());
    if (problems > 0) {
      throw kueInvalidFileFormat(
          kuSite::Here(), platform::Joined({"the file map ", platform::Quoted(fileMapPath),
                                            " does not fit ", platform::Quoted(packPath), ": ",
                                            Amount(problems, "problem", "problems", true)}));
    }
    return 0;
  });
}
