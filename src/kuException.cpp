#include "kuException.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {
const char* OrNull(const char* text) { return text != nullptr ? text : "(null)"; }
}  // namespace

kuException::kuException(const char* name, const char* description, const char* infos,
                         const char* sourceFile, int sourceLine)
    : name(OrNull(name)),
      description(OrNull(description)),
      infos(OrNull(infos)),
      sourceFile(OrNull(sourceFile)),
      sourceLine(sourceLine < 0 ? 0 : sourceLine) {}

bool kuException::IsNamed(const char* text) const {
  return text != nullptr && std::strcmp(name, text) == 0;
}

void kuException::PrintError() const {
  std::puts("[EXCEPTION OCCURED]");
  std::printf("  Exception:   %s\n", name);
  std::printf("  Description: %s\n", description);
  std::printf("  Infos:       %s\n", infos);
  std::printf("  Source File: %s\n", sourceFile);
  std::printf("  Source Line: %i\n", sourceLine);
}

void kuException::SetDetail(std::string_view text) noexcept {
  try {
    detail = std::make_shared<const std::string>(text);
  } catch (const std::bad_alloc&) {
  }
}

void kuException::PrintDetail() const {
  if (detail) std::fprintf(stderr, "arkiv: %s\n", detail->c_str());
}

#define KU_DEFINE_KIND(kind, nameText, descriptionText) \
  kind::kind(const char* sourceFile, int sourceLine)    \
      : kuException(nameText, descriptionText, "", sourceFile, sourceLine) {}

KU_DEFINE_KIND(kueReadFile, "ReadFileFailed", "Can not read from file")
KU_DEFINE_KIND(kueWriteFile, "WriteFileFailed", "Can not write to file")
KU_DEFINE_KIND(kueOutOfMemory, "OutOfMemory", "There is not enough Memory left")
KU_DEFINE_KIND(kueFileNotFound, "FileNotFound", "File does not exist")
KU_DEFINE_KIND(kueInvalidParam, "InvalidParam", "Invalid Parameter specified")
KU_DEFINE_KIND(kueInvalidFileFormat, "InvalidFileFormat", "Invalid File Format")
