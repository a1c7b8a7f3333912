// libFuzzer target: the patch reader, in memory. Each input is a patch
// without its last 16 bytes, which the target appends as the XXH3-128 of the
// rest, so that the fuzzer reaches past the patch's own hash into its
// structure. The reader must accept exactly the patches that a plain reading
// of the layout accepts (fuzzmodel::ExpectedPatch), with the same
// operations; a refusal must be InvalidFileFormat raised in the name of the
// reader's caller, explained by one line that names the patch, and nothing
// printed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "archive/contentHash.h"
#include "capture.h"
#include "kuException.h"
#include "models.h"
#include "patch/format.h"
#include "patch/segment.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "arkiv_fuzz_patch: %s\n", what);
  std::abort();
}

// Reads the whole patch as applyPatch does, frames included.
std::vector<fuzzmodel::PatchOp> ReadAll(patch::PatchReader& reader) {
  std::vector<fuzzmodel::PatchOp> ops;
  std::vector<std::byte> frame;
  reader.CheckIntegrity();
  const patch::Start start = reader.ReadStart();
  if (start.mapCoding == patch::MapCoding::kCoded) {
    for (std::uint64_t k = 0; k < patch::SegmentCount(start.newMapSize); ++k) {
      reader.ReadFrame(patch::SegmentLength(start.newMapSize, k), frame);
    }
  }
  reader.ReadPackSize();
  for (std::uint64_t n = reader.ReadReferenceCount(); n > 0; --n) reader.ReadReferencePart();
  const std::uint64_t streamLength = reader.ReadStreamLength();
  patch::Op op;
  while (reader.NextOp(op)) {
    fuzzmodel::PatchOp seen;
    seen.kind = static_cast<int>(op.kind);
    seen.length = op.length;
    if (op.kind == patch::OpKind::kCopy) {
      seen.sourceKind = static_cast<int>(op.source.kind);
      seen.sourceFirst =
          op.source.kind == patch::SourceKind::kEntry ? op.source.id : op.source.from;
      seen.sourceLength = op.source.length;
    }
    if (op.kind == patch::OpKind::kFill) seen.fill = op.fill;
    ops.push_back(seen);
  }
  for (std::uint64_t k = 0; k < patch::SegmentCount(streamLength); ++k) {
    reader.ReadFrame(patch::SegmentLength(streamLength, k), frame);
  }
  reader.Finish();
  return ops;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  unsigned char hash[patch::kHashSize];
  patch::EncodeHash(ContentHash::Of(bytes.data(), bytes.size()), hash);
  bytes.insert(bytes.end(), hash, hash + sizeof hash);
  const fuzzmodel::PatchReading expected = fuzzmodel::ExpectedPatch(bytes);

  patch::MemoryPatchInput input(std::as_bytes(std::span(bytes)));
  patch::PatchReader reader(input, "fuzz.akp");
  fuzzcapture::Captured out(stdout);
  try {
    const std::vector<fuzzmodel::PatchOp> ops = ReadAll(reader);
    if (!expected.valid) Fail("accepted a patch that breaks the layout's rules");
    if (ops != expected.ops) Fail("read other operations than the layout holds");
    if (!out.Text().empty()) Fail("printed something while accepting a patch");
  } catch (const kuException& error) {
    if (expected.valid) Fail("refused a patch that keeps the layout's rules");
    if (!error.IsNamed("InvalidFileFormat")) Fail("refused a patch with another error kind");
    if (std::strcmp(error.GetSourceFile(), "fuzz/patch_fuzz.cpp") != 0) {
      Fail("refused a patch in the name of another source file");
    }
    if (!out.Text().empty()) Fail("printed something while refusing a patch");
    const std::string text = error.GetExplanation();
    const bool named =
        text.rfind("Patch fuzz.akp ", 0) == 0 || text.rfind("fuzz.akp is not", 0) == 0;
    if (!named || text.find('\n') != text.size() - 1) Fail("refused without one line naming it");
  }
  return 0;
}
