/*
 * Builds errors directly or throws them from small callables, then checks the texts they carry,
 * the exact report on standard output and the detail line on standard error. The tables of
 * throwing cases catch by value, so what they check has already passed through a copy. Each output
 * check captures its stream around the print call and compares the whole text, so a change of
 * spacing or wording in the report fails here. The last test covers how a call site is recorded by
 * default.
 */
#include "kuException.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

std::string CapturedReport(const kuException& error) {
  testing::internal::CaptureStdout();
  error.PrintError();
  return testing::internal::GetCapturedStdout();
}

TEST(kuException, NullTextsAndNegativeLine) {
  // Null texts come back as the string "(null)" and the line -5 as 0, so the getters and the
  // report have something printable in each field.
  const kuException error("Name", nullptr, nullptr, nullptr, -5);
  EXPECT_STREQ(error.GetDescription(), "(null)");
  EXPECT_STREQ(error.GetInfos(), "(null)");
  EXPECT_STREQ(error.GetSourceFile(), "(null)");
  EXPECT_EQ(error.GetSourceLine(), 0);
  EXPECT_EQ(CapturedReport(error),
            "[EXCEPTION OCCURED]\n  Exception:   Name\n  Description: (null)\n"
            "  Infos:       (null)\n  Source File: (null)\n  Source Line: 0\n");
}

TEST(kuException, ReportOfAKind) {
  const kueFileNotFound error("src/actions/extractFile.cpp", 42);
  EXPECT_EQ(CapturedReport(error),
            "[EXCEPTION OCCURED]\n  Exception:   FileNotFound\n  Description: File does not exist\n"
            "  Infos:       \n  Source File: src/actions/extractFile.cpp\n  Source Line: 42\n");
}

// Another letter case, a longer name and a shorter prefix must all fail to match, and a null name
// gives false.
TEST(kuException, IsNamedIsExact) {
  const kueFileNotFound error("f.cpp", 1);
  EXPECT_TRUE(error.IsNamed("FileNotFound"));
  EXPECT_FALSE(error.IsNamed("filenotfound"));
  EXPECT_FALSE(error.IsNamed("FileNotFoundX"));
  EXPECT_FALSE(error.IsNamed("FileNotFoun"));
  EXPECT_FALSE(error.IsNamed(nullptr));
}

// Every kind carries its fixed texts, an empty information text and the
// raising site, and is caught as the root type.
TEST(kuException, KindsCarryTheirTexts) {
  // The throw sits inside a callable so that each row raises its own derived type; a table of
  // kuException values would be sliced to the root type.
  struct KindCase {
    std::function<void()> raise;
    const char* name;
    const char* description;
  };
  const std::vector<KindCase> kinds = {
      {[] { throw kueReadFile("a.cpp", 7); }, "ReadFileFailed", "Can not read from file"},
      {[] { throw kueWriteFile("a.cpp", 7); }, "WriteFileFailed", "Can not write to file"},
      {[] { throw kueOutOfMemory("a.cpp", 7); }, "OutOfMemory", "There is not enough Memory left"},
      {[] { throw kueFileNotFound("a.cpp", 7); }, "FileNotFound", "File does not exist"},
      {[] { throw kueInvalidParam("a.cpp", 7); }, "InvalidParam", "Invalid Parameter specified"},
      {[] { throw kueInvalidFileFormat("a.cpp", 7); }, "InvalidFileFormat", "Invalid File Format"},
  };
  for (const KindCase& kind : kinds) {
    try {
      kind.raise();
      ADD_FAILURE() << kind.name << " was not raised";
    } catch (kuException caught) {  // by value, as every handler of the program does
      EXPECT_STREQ(caught.GetName(), kind.name);
      EXPECT_STREQ(caught.GetDescription(), kind.description);
      EXPECT_STREQ(caught.GetInfos(), "");
      EXPECT_STREQ(caught.GetSourceFile(), "a.cpp");
      EXPECT_EQ(caught.GetSourceLine(), 7);
    }
  }
}

// The detail line travels with every copy, is printed on standard error
// only, and is replaced, never appended to; an error without one prints
// nothing there.
TEST(kuException, DetailLineGoesToStandardErrorWithEveryCopy) {
  struct DetailCase {
    const char* name;
    std::function<void()> raise;
    const char* detail;  // as the caught copy carries it
  };
  const std::vector<DetailCase> cases = {
      {"none", [] { throw kueReadFile("a.cpp", 7); }, ""},
      {"given",
       [] {
         throw kueWriteFile(kuSite{"a.cpp", 7}, "cannot write x: Disk full");
       },
       "cannot write x: Disk full"},
      {"replaced",
       [] {
         // The throw initialises the exception object from this local, so the replaced text has to
         // survive that step as well as the catch by value.
         kueFileNotFound error(kuSite{"a.cpp", 7}, "first");
         error.SetDetail("second");
         throw error;
       },
       "second"},
      {"set_while_passing_through",
       [] {
         try {
           // Caught by reference, so SetDetail edits the exception in flight and the bare throw
           // passes on that same object. Caught by value, only a local copy would get the text and
           // the outer handler would see an empty detail.
           throw kueInvalidParam("a.cpp", 7);
         } catch (kuException& error) {
           error.SetDetail("added on the way");
           throw;
         }
       },
       "added on the way"},
  };
  for (const DetailCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      ADD_FAILURE() << "nothing was raised";
    } catch (kuException caught) {
      // A copy of a copy: the handler's parameter was already copied from the thrown object.
      const kuException copy = caught;
      EXPECT_STREQ(copy.GetDetail(), c.detail);
      // Standard error is captured before the report is printed, so a detail line written by
      // PrintError as well would appear twice in err and fail the comparison.
      testing::internal::CaptureStderr();
      const std::string report = CapturedReport(copy);
      copy.PrintDetail();
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(err, *c.detail == '\0' ? "" : std::string("arkiv: ") + c.detail + "\n");
      // An empty string is found at position 0 of any text, so the case without a detail searches
      // for the "arkiv:" prefix instead.
      EXPECT_EQ(report.find(c.detail[0] == '\0' ? "arkiv:" : c.detail), std::string::npos)
          << "the report on standard output carries no detail";
    }
  }
}

// A default argument is evaluated at each call, which is what lets the site name the caller rather
// than this function.
kuSite CallerSite(kuSite where = kuSite::Here()) { return where; }

TEST(kuException, SiteNamesTheCallerRelativeToTheSourceRoot) {
  // The call must stay on the very next line: anything put between the two, even a comment, makes
  // the expected number wrong.
  const int line = __LINE__ + 1;
  const kuSite site = CallerSite();
  EXPECT_STREQ(site.file, "tests/unit/kuException_test.cpp");
  EXPECT_EQ(site.line, line);
}

}  // namespace
