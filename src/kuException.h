#pragma once

#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>

// The one error family of arkiv. Every failure is raised as one of the six
// kinds below and caught by value (or const reference) as the root type.
// The five texts of the report live for the whole run; an error never copies
// them. Beside them an error may carry a detail line of its own (what was
// being done, on which file, and the system's reason), and the explanation
// that stands before its report, both shared by copies.

// Where an error is raised: the source file (relative to the source root) and
// line. Code that raises on behalf of its caller takes a kuSite defaulted to
// kuSite::Here(), so the report names the caller's statement.
struct kuSite {
  const char* file;
  int line;

  static constexpr kuSite Here(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return {file, line};
  }
};

class kuException {
 public:
  // A null text is stored as "(null)"; a negative line as 0.
  kuException(const char* name, const char* description, const char* infos, const char* sourceFile,
              int sourceLine);

  // True when the name equals `text` exactly (case-sensitive, whole text).
  bool IsNamed(const char* text) const;

  // The six-line error report on standard output.
  void PrintError() const;

  // The detail line, or the empty text when the error has none: failures
  // that explained themselves on standard output before they were raised
  // need none.
  const char* GetDetail() const { return detail ? detail->c_str() : ""; }
  // Gives the error a detail line, replacing any it had. When there is no
  // room for the text the error simply keeps what it had: a detail never
  // turns one failure into another.
  void SetDetail(std::string_view text) noexcept;
  // "arkiv: <detail>" on standard error. An error without a detail shows
  // its explanation there instead, on one line and with the names in it as
  // platform::Quoted() shows them, so that every failure says why on
  // standard error too.
  void PrintDetail() const;

  // The explanation, or the empty text when the error has none: the lines
  // that tell the user, on standard output and right before the report,
  // what is wrong and what to do about it.
  const char* GetExplanation() const { return explanation ? explanation->c_str() : ""; }
  // Gives the error the explanation that `format` and its arguments make, as
  // printf would print them, replacing any it had. When there is no room for
  // the text the error keeps what it had, as with a detail.
  void Explain(const char* format, ...) noexcept;
  void ExplainList(const char* format, std::va_list arguments) noexcept;
  // The explanation on standard output, when the error has one.
  void PrintExplanation() const;

  const char* GetName() const { return name; }
  const char* GetDescription() const { return description; }
  const char* GetInfos() const { return infos; }
  const char* GetSourceFile() const { return sourceFile; }
  int GetSourceLine() const { return sourceLine; }

 private:
  const char* name;
  const char* description;
  const char* infos;
  const char* sourceFile;
  int sourceLine;
  std::shared_ptr<const std::string> detail;  // shared, so copying an error cannot fail
  std::shared_ptr<const std::string> explanation;
  std::shared_ptr<const std::string> explanationLine;  // for standard error
};

#define KU_DECLARE_KIND(kind)                                                    \
  class kind : public kuException {                                              \
   public:                                                                       \
    kind(const char* sourceFile, int sourceLine);                                \
    explicit kind(kuSite where) : kind(where.file, where.line) {}                \
    kind(kuSite where, std::string_view detail) : kind(where.file, where.line) { \
      SetDetail(detail);                                                         \
    }                                                                            \
  };

// A read returned fewer bytes than asked for.
KU_DECLARE_KIND(kueReadFile)
// A file could not be opened or created for writing, or a write, flush,
// sync, close or rename of a written file failed.
KU_DECLARE_KIND(kueWriteFile)
// A buffer or other storage could not be had.
KU_DECLARE_KIND(kueOutOfMemory)
// An input file could not be opened for reading.
KU_DECLARE_KIND(kueFileNotFound)
// An operation refused its argument.
KU_DECLARE_KIND(kueInvalidParam)
// A file map file failed validation.
KU_DECLARE_KIND(kueInvalidFileFormat)

#undef KU_DECLARE_KIND

// `error`, given the explanation that `format` and its arguments make (see
// kuException::Explain), ready to be thrown as its own kind:
//   throw kuExplained(kueInvalidParam(where), "%s is not ...\n", path);
template <typename Kind>
Kind kuExplained(Kind error, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  error.ExplainList(format, arguments);
  va_end(arguments);
  return error;
}
