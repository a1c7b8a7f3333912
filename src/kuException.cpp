#include "kuException.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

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

void kuException::Explain(const char* format, ...) noexcept {
  std::va_list arguments;
  va_start(arguments, format);
  ExplainList(format, arguments);
  va_end(arguments);
}

void kuException::ExplainList(const char* format, std::va_list arguments) noexcept {
  std::va_list measure;
  va_copy(measure, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return;
  try {
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    explanation = std::make_shared<const std::string>(std::move(text));
  } catch (const std::bad_alloc&) {
  }
}

void kuException::PrintExplanation() const {
  if (explanation) std::fputs(explanation->c_str(), stdout);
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
