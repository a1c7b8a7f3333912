// libFuzzer target: the list file parser, in memory. Each input is the text
// of a list file, parsed both as a list of pairs and as a list of IDs. The
// items, where each view stands in the text, and the first bad line must be
// what a line-by-line reading of the format gives (fuzzmodel::ExpectedList).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/listFile.h"
#include "models.h"

namespace {

// Where a view stands in `text`; a view of length 0 stands nowhere.
std::size_t At(std::string_view text, std::string_view view) {
  if (view.empty()) return 0;
  if (view.data() < text.data() || view.data() + view.size() > text.data() + text.size()) {
    std::fprintf(stderr, "arkiv_fuzz_listfile: a view outside the text\n");
    std::abort();
  }
  return static_cast<std::size_t>(view.data() - text.data());
}

void Check(std::string_view text, listFile::Shape shape) {
  const listFile::Parsed parsed = listFile::Parse(text, shape);
  fuzzmodel::ListOutcome outcome;
  outcome.badLine = parsed.badLine;
  for (const listFile::Item& item : parsed.items) {
    outcome.items.push_back(
        {At(text, item.id), item.id.size(), At(text, item.path), item.path.size()});
  }
  if (outcome != fuzzmodel::ExpectedList(text, shape == listFile::Shape::kPairs)) {
    std::fprintf(stderr, "arkiv_fuzz_listfile: parsed the %s otherwise\n",
                 shape == listFile::Shape::kPairs ? "pairs" : "IDs");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(text, listFile::Shape::kPairs);
  Check(text, listFile::Shape::kIDs);
  return 0;
}
