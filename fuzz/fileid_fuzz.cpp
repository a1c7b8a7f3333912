// libFuzzer target: the conversion of a command-line text to a file ID. Each
// input is the text, up to its first zero byte as a command line would end
// it. The ID must be what a digit-by-digit reading gives
// (fuzzmodel::ExpectedID).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "models.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::uint32_t id = platform::ParseFileID(text.c_str());
  const std::uint32_t expected = fuzzmodel::ExpectedID(text.c_str());
  if (id != expected) {
    std::fprintf(stderr, "arkiv_fuzz_fileid: \"%s\" gave %u instead of %u\n", text.c_str(), id,
                 expected);
    std::abort();
  }
  return 0;
}
