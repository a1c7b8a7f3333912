// libFuzzer target: the conversion of a command-line text to a file ID. Each
// input is the text, up to its first zero byte as a command line would end
// it. The ID, and the line on standard error for a text that is not wholly
// an ID, must be what a digit-by-digit reading gives (fuzzmodel::ExpectedID).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture.h"
#include "cli/arguments.h"
#include "models.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::uint32_t id = 0;
  std::string warning;
  {
    fuzzcapture::Captured capture(stderr);
    id = cli::ParseFileID(text.c_str()).Use();
    warning = capture.Text();
  }
  const fuzzmodel::IDReading expected = fuzzmodel::ExpectedID(text.c_str());
  if (id != expected.id || warning != expected.warning) {
    std::fprintf(stderr, "arkiv_fuzz_fileid: \"%s\" gave %u and \"%s\" instead of %u and \"%s\"\n",
                 text.c_str(), id, warning.c_str(), expected.id, expected.warning.c_str());
    std::abort();
  }
  return 0;
}
