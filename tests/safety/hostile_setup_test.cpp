// Setups that only Linux offers a caller: a file size limit, access control
// lists and extended attributes on the archive, an archive shared by the
// members of a group, FIFOs and devices where arkiv makes its output names,
// and a list file that never ends. None of them may corrupt an archive,
// widen who can read it, or leave lock files behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "safety/safety_support.h"
#include "support/cli.h"
#include "support/fixture.h"

namespace {

using fixture::BuildPair;

const fixture::Pair kOld = BuildPair({{1, "first"}, {2, "second"}});
const fixture::Pair kNew = BuildPair({{1, "first"}, {2, "NEW DATA"}});

// The output of a command run through the shell, or nothing when it fails.
std::optional<std::string> Capture(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) {
    text.append(chunk, got);
  }
  if (::pclose(pipe.release()) != 0) return std::nullopt;
  return text;
}

class HostileSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::WriteFile(dir / "a.hf", kOld.map);
    fixture::WriteFile(dir / "a.pf", kOld.pack);
    fixture::WriteFile(dir / "new.txt", "NEW DATA");
  }
  void ExpectPair(const fixture::Pair& pair) {
    EXPECT_EQ(fixture::ReadFile(dir / "a.hf"), pair.map);
    EXPECT_EQ(fixture::ReadFile(dir / "a.pf"), pair.pack);
    EXPECT_FALSE(fixture::Exists(dir / "a.hf.lock"));
    EXPECT_FALSE(fixture::Exists(dir / "a.pf.lock"));
  }
  cli::Result Update(const cli::RunOptions& options = {}) {
    return cli::Run({"updateArchive", "a.hf", "a.pf", "2", "new.txt"}, dir.Path(), options);
  }

  fixture::ScratchDir dir;
};

// --- A file size limit -----------------------------------------------------
//
// Writing past it fails as a full disk does: reported, lock files removed,
// the archive as it was. Nothing is ended by SIGXFSZ.

struct LimitCase {
  std::string name;
  std::vector<std::string> args;
  std::string failedWrite;  // the file named by the "File too large" line
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class HostileFileSizeLimit : public HostileSetup,
                             public ::testing::WithParamInterface<LimitCase> {};

TEST_P(HostileFileSizeLimit, FailsAsAWriteError) {
  const LimitCase& c = GetParam();
  // Entry 2 is larger than the limit, which the old pack already passes.
  const fixture::Pair large = BuildPair({{1, "first"}, {2, fixture::Pattern(300 * 1024)}});
  fixture::WriteFile(dir / "a.hf", large.map);
  fixture::WriteFile(dir / "a.pf", large.pack);
  fixture::WriteFile(dir / "big.bin", fixture::Pattern(300 * 1024));
  std::filesystem::create_directory(dir / "out");

  const cli::Result result =
      cli::Run(c.args, dir.Path(), {.prefix = {"prlimit", "--fsize=204800", "--"}});

  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("WriteFileFailed"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("arkiv: cannot write " + c.failedWrite + ": File too large"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(fixture::ReadFile(dir / "a.hf"), large.map);
  EXPECT_EQ(fixture::ReadFile(dir / "a.pf"), large.pack);
  EXPECT_FALSE(fixture::Exists(dir / "a.hf.lock"));
  EXPECT_FALSE(fixture::Exists(dir / "a.pf.lock"));
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileFileSizeLimit,
    ::testing::Values(
        LimitCase{"update", {"updateArchive", "a.hf", "a.pf", "1", "big.bin"}, "a.pf.lock"},
        LimitCase{"add", {"addFiles", "a.hf", "a.pf", "3", "big.bin"}, "a.pf.lock"},
        LimitCase{"extractAll", {"extractAllFiles", "a.hf", "a.pf", "out"}, "out/file_2.dat"},
        LimitCase{"extract", {"extractFile", "a.hf", "a.pf", "2", "out/two.dat"}, "out/two.dat"}),
    [](const auto& info) { return info.param.name; });

// --- Access control lists and extended attributes --------------------------

std::optional<std::string> AccessList(const std::string& path) {
  return Capture("getfacl -c -n '" + path + "' 2>/dev/null");
}

std::string Attribute(const std::string& path, const std::string& name) {
  char value[256];
  const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
  return got < 0 ? std::string() : std::string(value, static_cast<std::size_t>(got));
}

bool SetAttribute(const std::string& path, const std::string& name, const std::string& value) {
  return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// Each rewrite keeps what the pack (and the file map) carried: the access
// list whole, named user included, and the mode its mask shows.
struct AttributeCase {
  std::string name;
  std::vector<std::string> args;
  fixture::Pair after;
};
void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

class HostileAttributes : public HostileSetup,
                          public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(HostileAttributes, KeptByTheRewrite) {
  const AttributeCase& c = GetParam();
  for (const char* file : {"a.hf", "a.pf"}) {
    ::chmod((dir / file).c_str(), 0640);
    if (std::system(("setfacl -m u:nobody:r,g::-,m::r '" + dir / file + "' 2>/dev/null").c_str()) !=
        0) {
      GTEST_SKIP() << "setfacl is missing, or the file system keeps no access lists";
    }
    ASSERT_TRUE(SetAttribute(dir / file, "user.origin", std::string("built by ") + file));
  }
  const std::optional<std::string> list = AccessList(dir / "a.pf");
  ASSERT_TRUE(list.has_value());
  ASSERT_NE(list->find("user:65534:r--"), std::string::npos) << *list;

  const cli::Result result = cli::Run(c.args, dir.Path());

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  ExpectPair(c.after);
  for (const char* file : {"a.hf", "a.pf"}) {
    EXPECT_EQ(AccessList(dir / file), list) << file;
    EXPECT_EQ(safety::ModeOf(dir / file), 0640u) << file;
    EXPECT_EQ(Attribute(dir / file, "user.origin"), std::string("built by ") + file);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileAttributes,
    ::testing::Values(
        AttributeCase{"update", {"updateArchive", "a.hf", "a.pf", "2", "new.txt"}, kNew},
        AttributeCase{"add",
                      {"addFiles", "a.hf", "a.pf", "3", "new.txt"},
                      BuildPair({{1, "first"}, {2, "second"}, {3, "NEW DATA"}})},
        AttributeCase{"remove", {"removeFiles", "a.hf", "a.pf", "1"}, BuildPair({{2, "second"}})},
        AttributeCase{"compactInPlace", {"compactArchive", "a.hf", "a.pf", "a.hf", "a.pf"}, kOld}),
    [](const auto& info) { return info.param.name; });

// When an attribute cannot be given to the new file (the system refuses it,
// here on demand through the test build whose calls fail), an access list
// stops the rewrite before anything is renamed; any other attribute is
// named in a warning and the rewrite goes on. The attribute calls of an
// update: the map's lock file's mode (1), the pack's lock file's mode (2),
// then the pack's one attribute (3).
struct RefusedCase {
  std::string name;
  std::string attribute;  // the pack's one attribute, set to "value"
  std::string fault;
  int exitCode;
  std::string err;
  fixture::Pair after;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class HostileRefusedAttribute : public HostileSetup,
                                public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(HostileRefusedAttribute, NarrowsOrWarns) {
  const RefusedCase& c = GetParam();
  if (c.attribute.starts_with("system.")) {
    if (std::system(("setfacl -m u:nobody:r '" + dir / "a.pf" + "' 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "setfacl is missing, or the file system keeps no access lists";
    }
  } else {
    ASSERT_TRUE(SetAttribute(dir / "a.pf", c.attribute, "value"));
  }

  const cli::Result result =
      Update({.prefix = {"env", "ARKIV_FAULT=" + c.fault}, .binary = ARKIV_FAULTY_BINARY});

  EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
  EXPECT_EQ(result.err, c.err);
  ExpectPair(c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileRefusedAttribute,
    ::testing::Values(
        RefusedCase{"accessListRefused", "system.posix_acl_access", "attr:3:95", 1,
                    "arkiv: cannot keep the access control list of a.pf: Operation not "
                    "supported\n",
                    kOld},
        RefusedCase{"labelRefused", "user.label", "attr:3:1", 0,
                    "arkiv: cannot keep the extended attribute user.label of a.pf: Operation not "
                    "permitted; the new a.pf goes without it\n",
                    kNew}),
    [](const auto& info) { return info.param.name; });

// --- An archive shared by a group ------------------------------------------
//
// root:G, mode 0664, in a directory of the group's: each member who rewrites
// it leaves it in G, so the next member can rewrite it too.

TEST_F(HostileSetup, GroupMembersTakeTurns) {
  if (!safety::IsRoot()) GTEST_SKIP() << "making files of another group and user needs root";
  constexpr gid_t kGroup = 54321;
  for (const char* file : {"a.hf", "a.pf", "new.txt"}) {
    ASSERT_EQ(::chown((dir / file).c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod((dir / file).c_str(), 0664), 0);
  }
  ASSERT_EQ(::chown(dir.Path().c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0775), 0);
  const auto member = [&](int uid) {
    return cli::RunOptions{.prefix = {"setpriv", "--reuid=" + std::to_string(uid),
                                      "--regid=" + std::to_string(uid),
                                      "--groups=" + std::to_string(kGroup), "--"}};
  };

  for (int uid : {65530, 65531, 65530}) {
    const cli::Result result = Update(member(uid));
    ASSERT_EQ(result.exitCode, 0) << "member " << uid << ":\n" << result.out << result.err;
    for (const char* file : {"a.hf", "a.pf"}) {
      struct stat info {};
      ASSERT_EQ(::stat((dir / file).c_str(), &info), 0);
      EXPECT_EQ(info.st_gid, kGroup) << file << " after member " << uid;
      EXPECT_EQ(info.st_mode & 07777, 0664u) << file << " after member " << uid;
    }
  }
  ExpectPair(kNew);
}

// --- FIFOs and devices at the names arkiv makes ------------------------------
//
// Never opened: removed, and a regular file made in their place, whether or
// not anything reads them and whoever made them.

struct SpecialCase {
  std::string name;
  std::string made;  // what is at out/file_2.dat: "fifo", "readFifo", "device"
  bool otherUser = false;
};
void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

class HostileSpecialOutput : public HostileSetup,
                             public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(HostileSpecialOutput, ReplacedByARegularFile) {
  const SpecialCase& c = GetParam();
  const std::string out = dir / "out";
  std::filesystem::create_directory(out);
  const std::string special = out + "/file_2.dat";
  if (c.made == "device") {
    if (!safety::MakeCharDevice(special, 1, 3)) GTEST_SKIP() << "making a device node needs root";
  } else {
    safety::MakeFifo(special);
  }
  if (c.otherUser) {
    if (!safety::IsRoot()) GTEST_SKIP() << "giving a FIFO to another user needs root";
    ASSERT_EQ(::chmod(out.c_str(), 01777), 0);
    ASSERT_EQ(::chown(special.c_str(), 65534, 65534), 0);
  }
  // A reader that waits on the FIFO: whatever is written to it, it holds.
  const int reader = c.made == "readFifo" ? ::open(special.c_str(), O_RDONLY | O_NONBLOCK) : -1;

  const cli::Result result = cli::Run({"extractAllFiles", "a.hf", "a.pf", "out"}, dir.Path(),
                                      {.prefix = {"timeout", "-s", "KILL", "20"}});

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(special)));
  EXPECT_EQ(fixture::ReadFile(special), "second");
  if (reader >= 0) {
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO's reader was handed the entry";
    ::close(reader);
  }
  ExpectPair(kOld);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileSpecialOutput,
                         ::testing::Values(SpecialCase{"fifo", "fifo"},
                                           SpecialCase{"fifoWithAReader", "readFifo"},
                                           SpecialCase{"fifoOfAnotherUser", "fifo", true},
                                           SpecialCase{"device", "device"}),
                         [](const auto& info) { return info.param.name; });

// --- A list file that never ends ------------------------------------------

TEST_F(HostileSetup, EndlessListStopsAtItsFirstLine) {
  const cli::Result result = cli::Run({"createArchive", "z.hf", "z.pf", "@/dev/zero"}, dir.Path(),
                                      {.prefix = {"timeout", "-s", "KILL", "10"}});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.out.substr(0, result.out.find('[')),
            "/dev/zero is not a valid list file (line 1 is not a file ID, a space or tab and a "
            "path).\n");
  EXPECT_FALSE(fixture::Exists(dir / "z.hf"));
  EXPECT_FALSE(fixture::Exists(dir / "z.pf"));
}

}  // namespace
