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

kuSite CallerSite(kuSite where = kuSite::Here()) { return where; }

TEST(kuException, SiteNamesTheCallerRelativeToTheSourceRoot) {
  const int line = __LINE__ + 1;
  const kuSite site = CallerSite();
  EXPECT_STREQ(site.file, "tests/unit/kuException_test.cpp");
  EXPECT_EQ(site.line, line);
}

}  // namespace
