/*
 * Holds what is known about one failure and prints it in parts: an explanation and a report on
 * standard output, and a line starting "arkiv: " on standard error. Explaining an error formats
 * the same arguments twice, once word for word and once as a single line with names quoted. The
 * detail line, when there is one, goes to standard error ahead of either. Running out of memory
 * while storing these texts is swallowed, so the first failure stays the one reported.
 */
#include "kuException.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/failure.h"

namespace {
const char* OrNull(const char* text) { return text != nullptr ? text : "(null)"; }

// The explanation that `format` and `arguments` make, as one line for
// standard error: each text argument (a name, in every explanation) shown
// as platform::Quoted() shows it, line ends as "; ", the last one dropped.
// Explanations use %s, %c, %i, %d, %u, %zu and %llu only; a format with
// anything else gives the empty text, and the error the plain explanation.
std::string ExplanationLine(const char* format, std::va_list arguments) {
  std::string line;
  char number[32];
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') {
      line += *at;
      continue;
    }
    std::string_view length;
    const char* conversion = at + 1;
    // The length is matched together with its u, so conversion then stands on the u, and length
    // decides which type is taken from the arguments below.
    if (std::strncmp(conversion, "zu", 2) == 0 || std::strncmp(conversion, "llu", 3) == 0) {
      length = conversion[0] == 'z' ? "z" : "ll";
      conversion += length.size();
    }
    // The loop's ++at now skips the whole conversion. A format ending in a lone % leaves at on the
    // terminator, which falls to the last branch and returns before ++at could step past it.
    at = conversion;
    if (*conversion == '%' && length.empty()) {
      line += '%';
    } else if (*conversion == 's' && length.empty()) {
      line += platform::Quoted(OrNull(va_arg(arguments, const char*)));
    } else if (*conversion == 'c' && length.empty()) {
      line += static_cast<char>(va_arg(arguments, int));
    } else if ((*conversion == 'i' || *conversion == 'd') && length.empty()) {
      std::snprintf(number, sizeof number, "%d", va_arg(arguments, int));
      line += number;
    } else if (*conversion == 'u' && length.empty()) {
      std::snprintf(number, sizeof number, "%u", va_arg(arguments, unsigned));
      line += number;
    } else if (*conversion == 'u' && length == "z") {
      std::snprintf(number, sizeof number, "%zu", va_arg(arguments, std::size_t));
      line += number;
    } else if (*conversion == 'u' && length == "ll") {
      std::snprintf(number, sizeof number, "%llu", va_arg(arguments, unsigned long long));
      line += number;
    } else {
      // The type of an unknown argument can't be told, so neither it nor those after it could be
      // taken correctly.
      return {};
    }
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  // Only breaks inside the text are left by now: "a\nb\n" becomes "a; b".
  for (std::string::size_type at; (at = line.find('\n')) != std::string::npos;) {
    line.replace(at, 1, "; ");
  }
  return line;
}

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
    // The new text is complete before the old one is let go, so a failed allocation leaves detail
    // untouched.
    detail = std::make_shared<const std::string>(text);
  } catch (const std::bad_alloc&) {
  }
}

void kuException::PrintDetail() const {
  if (detail) {
    std::fprintf(stderr, "arkiv: %s\n", detail->c_str());
  } else if (explanationLine && !explanationLine->empty()) {
    // An empty line means the format held an unsupported conversion or made no text; the unquoted
    // explanation then stands in, its inner line breaks kept.
    std::fprintf(stderr, "arkiv: %s\n", explanationLine->c_str());
  } else if (explanation) {
    std::string line = *explanation;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::fprintf(stderr, "arkiv: %s\n", line.c_str());
  }
}

void kuException::Explain(const char* format, ...) noexcept {
  std::va_list arguments;
  va_start(arguments, format);
  ExplainList(format, arguments);
  va_end(arguments);
}

void kuException::ExplainList(const char* format, std::va_list arguments) noexcept {
  // Reading a va_list uses it up, so measuring and the quoted line each work on a copy, and the
  // caller's list is left for the final print.
  std::va_list measure;
  va_copy(measure, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return;
  std::va_list quoted;
  va_copy(quoted, arguments);
  try {
    explanationLine = std::make_shared<const std::string>(ExplanationLine(format, quoted));
  } catch (const std::bad_alloc&) {
  }
  va_end(quoted);
  try {
    std::string text(static_cast<std::size_t>(length), '\0');
    // The extra byte is the terminator, which lands on the string's own closing null.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    explanation = std::make_shared<const std::string>(std::move(text));
  } catch (const std::bad_alloc&) {
  }
}

void kuException::PrintExplanation() const {
  if (explanation) std::fputs(explanation->c_str(), stdout);
}

// The base class keeps these texts as bare pointers, so they must be string literals, which live
// for the whole run.
#define KU_DEFINE_KIND(kind, nameText, descriptionText) \
  kind::kind(const char* sourceFile, int sourceLine)    \
      : kuException(nameText, descriptionText, "", sourceFile, sourceLine) {}

KU_DEFINE_KIND(kueReadFile, "ReadFileFailed", "Can not read from file")
KU_DEFINE_KIND(kueWriteFile, "WriteFileFailed", "Can not write to file")
KU_DEFINE_KIND(kueOutOfMemory, "OutOfMemory", "There is not enough Memory left")
KU_DEFINE_KIND(kueFileNotFound, "FileNotFound", "File does not exist")
KU_DEFINE_KIND(kueInvalidParam, "InvalidParam", "Invalid Parameter specified")
KU_DEFINE_KIND(kueInvalidFileFormat, "InvalidFileFormat", "Invalid File Format")
