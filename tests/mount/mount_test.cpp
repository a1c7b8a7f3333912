// mountArchive through real mounts: what the view holds, what it refuses,
// how it follows new versions of the pair, and how it ends. Every test
// unmounts in its teardown (mounted::Mounted), whatever happened. Where the
// machine cannot mount, the tests skip and say what is missing.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "support/cli.h"
#include "support/fixture.h"
#include "support/mounted.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// The bytes of `path` read whole through one descriptor, or the error that
// stopped the reading.
struct Read {
  Bytes bytes;
  int error = 0;
};
Read ReadWhole(const std::string& path) {
  Read result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, errno};
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      result.error = errno;
      break;
    }
    if (got == 0) break;
    result.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return result;
}

// Waits up to `within` for `done`; whether it came true.
bool Within(std::chrono::milliseconds within, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A rewrite shows on new opens within a second; the tests allow more, for
// loaded machines and the sanitizer build, and fail only past that.
constexpr std::chrono::milliseconds kShowsWithin{5000};

// Whether process `pid` has ended: gone, or a zombie that its new parent
// (the server left its own when it went to the background) has yet to reap.
bool Gone(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
  }
  return true;
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Entries of several sizes: empty, small, several read requests long, the
// largest ID.
const std::vector<fixture::Entry> kEntries = {
    {1, "one"}, {7, ""}, {42, fixture::Pattern(300000)}, {4294967295u, fixture::Pattern(5000)}};

class Mount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = mounted::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    fs::create_directory(mnt);
    Write(kEntries);
  }

  void Write(const std::vector<fixture::Entry>& entries) {
    const fixture::Pair pair = fixture::BuildPair(entries);
    fixture::WriteFile(dir / "a.hf", pair.map);
    fixture::WriteFile(dir / "a.pf", pair.pack);
  }

  // Mounts a.hf and a.pf at mnt; the test fails unless it is ready.
  void MountIt() {
    view.emplace("a.hf", "a.pf", mnt, dir.Path());
    ASSERT_EQ(view->Result().exitCode, 0) << view->Result().out << view->Result().err;
  }

  cli::Result Arkiv(const std::vector<std::string>& args) {
    const cli::Result result = cli::Run(args, dir.Path());
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return result;
  }

  std::string At(const std::string& name) const { return mnt + "/" + name; }

  fixture::ScratchDir dir;
  const std::string mnt = dir / "mnt";
  std::optional<mounted::Mounted> view;  // destroyed, so unmounted, before `dir`
};

TEST_F(Mount, ShowsEveryEntryAsExtractAllFilesWritesIt) {
  MountIt();
  const std::string ready = "Mounted " + dir / "a.hf" + " and " + dir / "a.pf" + " at " + mnt +
                            ", read-only: 4 files; unmount with: fusermount3 -u " + mnt + "\n";
  EXPECT_EQ(view->Result().out, ready);
  EXPECT_EQ(view->Result().err, "");

  fs::create_directory(dir / "out");
  Arkiv({"extractAllFiles", "a.hf", "a.pf", "out"});
  const std::set<std::string> extracted = Names(dir / "out");
  EXPECT_EQ(Names(mnt), extracted);
  struct stat pack;
  ASSERT_EQ(::stat((dir / "a.pf").c_str(), &pack), 0);
  for (const std::string& name : extracted) {
    SCOPED_TRACE(name);
    const Read read = ReadWhole(At(name));
    EXPECT_EQ(read.error, 0);
    EXPECT_TRUE(read.bytes == fixture::ReadFile(dir / "out/" + name));
    struct stat file;
    ASSERT_EQ(::stat(At(name).c_str(), &file), 0);
    EXPECT_EQ(static_cast<std::size_t>(file.st_size), read.bytes.size());
    EXPECT_EQ(file.st_mode, S_IFREG | 0444);
    EXPECT_EQ(file.st_uid, ::getuid());
    EXPECT_EQ(file.st_gid, ::getgid());
    EXPECT_EQ(file.st_mtim.tv_sec, pack.st_mtim.tv_sec);
    EXPECT_EQ(file.st_mtim.tv_nsec, pack.st_mtim.tv_nsec);
  }
  struct stat root;
  ASSERT_EQ(::stat(mnt.c_str(), &root), 0);
  EXPECT_EQ(root.st_mode, S_IFDIR | 0555);
  EXPECT_EQ(root.st_uid, ::getuid());
}

TEST_F(Mount, ServesOnlyTheNamesExtractAllFilesWouldWrite) {
  MountIt();
  for (const char* name : {"file_042.dat", "file_+42.dat", "file_42.dat.x", "file_42", "file_.dat",
                           "file_4294967296.dat", "file_5.dat", "42", ".hidden"}) {
    struct stat file;
    EXPECT_EQ(::stat(At(name).c_str(), &file), -1) << name;
    EXPECT_EQ(errno, ENOENT) << name;
  }
}

// Every way of writing through the view is refused as a read-only file
// system, root's included.
TEST_F(Mount, RefusesEveryWrite) {
  MountIt();
  const std::string file = At("file_1.dat");
  const std::string fresh = At("file_2.dat");
  const std::vector<std::pair<std::string, std::function<int()>>> writes = {
      {"open for writing", [&] { return ::open(file.c_str(), O_WRONLY); }},
      {"open for reading and writing", [&] { return ::open(file.c_str(), O_RDWR); }},
      {"open truncating", [&] { return ::open(file.c_str(), O_RDONLY | O_TRUNC); }},
      {"create", [&] { return ::open(fresh.c_str(), O_WRONLY | O_CREAT, 0644); }},
      {"remove", [&] { return ::unlink(file.c_str()); }},
      {"rename", [&] { return ::rename(file.c_str(), fresh.c_str()); }},
      {"make a directory", [&] { return ::mkdir(fresh.c_str(), 0755); }},
      {"link", [&] { return ::link(file.c_str(), fresh.c_str()); }},
      {"symbolic link", [&] { return ::symlink("x", fresh.c_str()); }},
      {"change the mode", [&] { return ::chmod(file.c_str(), 0644); }},
      {"truncate", [&] { return ::truncate(file.c_str(), 0); }},
  };
  for (const auto& [what, write] : writes) {
    const int result = write();
    EXPECT_EQ(result, -1) << what;
    EXPECT_EQ(errno, EROFS) << what;
    if (result >= 0) ::close(result);
  }
  EXPECT_EQ(ReadWhole(file).bytes, "one");
}

TEST_F(Mount, OpenFileKeepsItsVersionAndNewOpensSeeTheNext) {
  MountIt();
  const Bytes before = fixture::Pattern(300000);
  // The same size, so that only the node number keeps the kernel's cache of
  // the old bytes from a new open.
  Bytes after = before;
  for (char& byte : after) byte = static_cast<char>(byte ^ 0x5a);
  ASSERT_EQ(ReadWhole(At("file_42.dat")).bytes, before);  // in the kernel's cache now

  const int held = ::open(At("file_42.dat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  Bytes first(1000, '\0');
  ASSERT_EQ(::read(held, first.data(), first.size()), 1000);
  fixture::WriteFile(dir / "new.dat", after);
  Arkiv({"updateArchive", "a.hf", "a.pf", "42", "new.dat"});

  // Every new open reads one version whole, and soon the new one.
  EXPECT_TRUE(Within(kShowsWithin, [&] {
    const Bytes now = ReadWhole(At("file_42.dat")).bytes;
    EXPECT_TRUE(now == before || now == after) << "mixed bytes";
    return now == after;
  }));
  Bytes rest(before.size(), '\0');
  std::size_t got = 0;
  while (got < rest.size()) {
    const ssize_t n =
        ::pread(held, rest.data() + got, rest.size() - got, static_cast<off_t>(first.size() + got));
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
    if (first.size() + got == before.size()) break;
  }
  ::close(held);
  EXPECT_TRUE(first + rest.substr(0, got) == before) << "the open file changed its version";
}

// What touches the pack's status but none of its bytes (a rewrite that
// renames a new pack over it, a change of its mode, a second link) leaves a
// file open from it reading its version from the server.
TEST_F(Mount, OpenFileReadsItsVersionAfterChangesThatKeepTheBytes) {
  const Bytes before = fixture::Pattern(300000);
  fixture::WriteFile(dir / "new.dat", "new bytes");
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"a rewrite",
       [&] {
         Arkiv({"updateArchive", "a.hf", "a.pf", "42", "new.dat"});
       }},
      {"the mode", [&] { fs::permissions(dir / "a.pf", fs::perms::owner_read); }},
      {"a second link", [&] { fs::create_hard_link(dir / "a.pf", dir / "b.pf"); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    Write(kEntries);
    MountIt();
    // Opened, nothing read: every byte it reads comes from the server.
    const int held = ::open(At("file_42.dat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    change();
    Bytes read(before.size(), '\0');
    std::size_t got = 0;
    while (got < read.size()) {
      const ssize_t n =
          ::pread(held, read.data() + got, read.size() - got, static_cast<off_t>(got));
      if (n <= 0) {
        ADD_FAILURE() << "read: " << std::strerror(errno);
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    ::close(held);
    EXPECT_TRUE(read == before) << "the open file changed its version";
    view.reset();
    fs::remove(dir / "b.pf");
    fs::permissions(dir / "a.pf", fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(Mount, RewriteRemovesAndAddsNames) {
  MountIt();
  struct stat file;
  ASSERT_EQ(::stat(At("file_1.dat").c_str(), &file), 0);   // known to the kernel now
  ASSERT_EQ(::stat(At("file_9.dat").c_str(), &file), -1);  // looked for in vain
  fixture::WriteFile(dir / "nine.dat", "nine");
  Arkiv({"removeFiles", "a.hf", "a.pf", "1"});
  Arkiv({"addFiles", "a.hf", "a.pf", "9", "nine.dat"});
  EXPECT_TRUE(Within(kShowsWithin, [&] {
    return ::stat(At("file_1.dat").c_str(), &file) == -1 && errno == ENOENT &&
           ReadWhole(At("file_9.dat")).bytes == "nine";
  }));
  EXPECT_EQ(Names(mnt), (std::set<std::string>{"file_7.dat", "file_42.dat", "file_4294967295.dat",
                                               "file_9.dat"}));
}

// A new pair that does not load leaves the version before served; the next
// one that loads is served.
TEST_F(Mount, PairThatFailsToLoadLeavesTheOldVersion) {
  MountIt();
  fixture::WriteFile(dir / "bad.hf", fixture::MapBytes({}, 17));
  fs::rename(dir / "bad.hf", dir / "a.hf");
  // Longer than a look at the names and the pair reader's retries.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(ReadWhole(At("file_1.dat")).bytes, "one");
  EXPECT_EQ(Names(mnt).size(), 4u);

  const fixture::Pair next = fixture::BuildPair({{1, "uno"}});
  fixture::WriteFile(dir / "next.pf", next.pack);
  fixture::WriteFile(dir / "next.hf", next.map);
  fs::rename(dir / "next.pf", dir / "a.pf");
  fs::rename(dir / "next.hf", dir / "a.hf");
  EXPECT_TRUE(Within(kShowsWithin, [&] { return ReadWhole(At("file_1.dat")).bytes == "uno"; }));
  EXPECT_EQ(Names(mnt), std::set<std::string>{"file_1.dat"});
}

// Whether a read gave the bytes of one of two versions: all of them, or
// those before an error.
bool OneVersion(const Read& read, const Bytes& one, const Bytes& other) {
  if (read.error == 0) return read.bytes == one || read.bytes == other;
  return one.starts_with(read.bytes) || other.starts_with(read.bytes);
}

// A pair overwritten in place (its files keep their identities, as after
// cp) is never served as the new pack at the old map's offsets: a file open
// from the version before reads as an I/O error, new opens read one
// version (the old one only from what the kernel cached of it) and soon the
// new one. An overwrite that keeps the sizes and puts the times back shows
// by the change time alone. While the map is written after the pack, the
// old map stands beside the new pack: for less time than lies between two
// looks at the pair, that is never served (the rows of several rounds
// write the two versions in turn).
TEST_F(Mount, PairOverwrittenInPlaceNeverMixesVersions) {
  const Bytes before = fixture::Pattern(300000);
  Bytes after = before;
  for (char& byte : after) byte = static_cast<char>(byte ^ 0x5a);
  const fixture::Pair first = fixture::BuildPair(kEntries);  // entry 42 holds `before`
  // Every entry moves: the old offsets of entry 42 fall inside the new pack,
  // on other bytes.
  const fixture::Pair moved = fixture::BuildPair(
      {{1, "uno, dos"}, {4294967295u, fixture::Pattern(6000)}, {42, after}, {7, "seven"}});
  const fixture::Pair sameSizes =
      fixture::BuildPair({{1, "uno"}, {7, ""}, {42, after}, {4294967295u, fixture::Pattern(5000)}});
  struct Overwrite {
    const char* name;
    const fixture::Pair& next;
    bool timesPutBack;
    std::chrono::milliseconds mapAfter;
    int rounds;
  };
  const std::vector<Overwrite> overwrites = {
      {"another layout", moved, false, {}, 1},
      {"the same sizes, times put back", sameSizes, true, {}, 1},
      {"the map written 60 ms after the pack", moved, false, std::chrono::milliseconds(60), 8},
  };
  for (const Overwrite& overwrite : overwrites) {
    SCOPED_TRACE(overwrite.name);
    Write(kEntries);
    MountIt();
    for (int round = 0; round < overwrite.rounds; ++round) {
      SCOPED_TRACE(round);
      const fixture::Pair& next = round % 2 == 0 ? overwrite.next : first;
      const Bytes& becomes = round % 2 == 0 ? after : before;
      // Opened, nothing read: every byte it reads comes from the server.
      const int held = ::open(At("file_4294967295.dat").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      std::atomic<bool> stop{false};
      std::atomic<bool> mixed{false};
      std::thread reader([&] {
        while (!stop) {
          if (!OneVersion(ReadWhole(At("file_42.dat")), before, after)) mixed = true;
        }
      });
      struct stat map;
      struct stat pack;
      ASSERT_EQ(::stat((dir / "a.hf").c_str(), &map), 0);
      ASSERT_EQ(::stat((dir / "a.pf").c_str(), &pack), 0);
      if (overwrite.rounds > 1) {
        // Each round at another time after the look that showed the
        // version before, so that some of the gaps hold a look.
        std::this_thread::sleep_for(std::chrono::milliseconds(25 * round));
      }
      fixture::WriteFile(dir / "a.pf", next.pack);
      std::this_thread::sleep_for(overwrite.mapAfter);
      fixture::WriteFile(dir / "a.hf", next.map);
      if (overwrite.timesPutBack) {
        ASSERT_EQ(next.pack.size(), static_cast<std::size_t>(pack.st_size));
        const timespec mapTimes[] = {map.st_atim, map.st_mtim};
        const timespec packTimes[] = {pack.st_atim, pack.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.hf").c_str(), mapTimes, 0), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.pf").c_str(), packTimes, 0), 0);
      }
      struct stat now;
      ASSERT_EQ(::stat((dir / "a.pf").c_str(), &now), 0);
      ASSERT_EQ(now.st_ino, pack.st_ino);

      Bytes start(1000, '\0');
      EXPECT_EQ(::pread(held, start.data(), start.size(), 0), -1);
      EXPECT_EQ(errno, EIO);
      ::close(held);
      EXPECT_TRUE(
          Within(kShowsWithin, [&] { return ReadWhole(At("file_42.dat")).bytes == becomes; }));
      stop = true;
      reader.join();
      EXPECT_FALSE(mixed) << "bytes of neither version";
    }
    view.reset();
  }
}

// A second mount where a mount is would hide it, or fail on a mount whose
// server is gone: either is refused with a line saying what is there and
// how to clear it, and what is there stays.
TEST_F(Mount, RefusesAMountPoint) {
  const std::string mountTmpfs = "mount -t tmpfs none mnt && exec \"$0\" \"$@\"";
  struct Occupied {
    const char* name;
    std::function<void()> make;  // leaves mnt as the row needs it
    std::vector<std::string> prefix;
    std::string reason;
  };
  const std::vector<Occupied> rows = {
      {"a live view",
       [&] { MountIt(); },
       {},
       "a FUSE file system (such as an archive's view) is mounted there; unmount it first with: "
       "fusermount3 -u mnt"},
      {"a view whose server was killed",
       [&] {
         MountIt();
         const std::vector<int> servers = mounted::ServerPids(mnt);
         ASSERT_EQ(servers.size(), 1u);
         ASSERT_EQ(::kill(servers[0], SIGKILL), 0);
         ASSERT_TRUE(Within(std::chrono::milliseconds(5000), [&] { return Gone(servers[0]); }));
       },
       {},
       "it is a FUSE mount whose server has gone (\"Transport endpoint is not connected\"); "
       "clear it with: fusermount3 -u mnt"},
      {"another file system",
       [] {},
       {"unshare", "--mount", "--propagation", "private", "sh", "-c", mountTmpfs},
       "a file system is mounted there; unmount it first with: umount mnt"},
  };
  for (const Occupied& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.prefix.empty() && ::geteuid() != 0) continue;  // mounting tmpfs needs root
    row.make();
    const std::vector<int> serversBefore = mounted::ServerPids(mnt);
    const cli::Result result =
        cli::Run({"mountArchive", "a.hf", "a.pf", "mnt"}, dir.Path(), {.prefix = row.prefix});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(cli::NormalizeReport(result.out), cli::InvalidParam("src/actions/mountArchive.cpp"));
    EXPECT_EQ(result.err, "arkiv: cannot mount at mnt: " + row.reason + "\n");
    EXPECT_TRUE(mounted::ServerPids("mnt").empty());
    EXPECT_EQ(mounted::ServerPids(mnt), serversBefore);
    if (!serversBefore.empty()) {
      EXPECT_EQ(ReadWhole(At("file_1.dat")).bytes, "one");
    }
    view.reset();
  }
  // Cleared, the directory takes a mount again.
  MountIt();
  EXPECT_EQ(ReadWhole(At("file_1.dat")).bytes, "one");
}

// An entry whose range passes the end of the pack is an I/O error from its
// first byte; the others read whole.
TEST_F(Mount, EntryPastThePackEndReadsAsAnIOError) {
  const fixture::Pair pair = fixture::BuildPair({{1, "one"}, {2, fixture::Pattern(10000)}});
  fixture::WriteFile(dir / "a.hf", pair.map);
  fixture::WriteFile(dir / "a.pf", pair.pack.substr(0, pair.pack.size() - 1));
  MountIt();
  struct stat file;
  ASSERT_EQ(::stat(At("file_2.dat").c_str(), &file), 0);
  EXPECT_EQ(file.st_size, 10000);
  const Read read = ReadWhole(At("file_2.dat"));
  EXPECT_EQ(read.error, EIO);
  EXPECT_EQ(read.bytes, "");
  EXPECT_EQ(ReadWhole(At("file_1.dat")).bytes, "one");
}

// However the server ends, no process of it is left, and the directory is
// a plain empty one again: fusermount3 -u and SIGTERM unmount; a killed
// server leaves a mount without a server, which fusermount3 -u clears.
TEST_F(Mount, EndsWithoutAStrayProcess) {
  struct Ending {
    const char* name;
    std::function<void(int server)> end;
    bool leavesDeadMount;
  };
  const std::vector<Ending> endings = {
      {"fusermount3 -u",
       [&](int) {
         EXPECT_EQ(mounted::Fusermount({"-u", mnt}), 0);
       },
       false},
      {"SIGTERM", [](int server) { EXPECT_EQ(::kill(server, SIGTERM), 0); }, false},
      {"SIGKILL", [](int server) { EXPECT_EQ(::kill(server, SIGKILL), 0); }, true},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    MountIt();
    const std::vector<int> servers = mounted::ServerPids(mnt);
    ASSERT_EQ(servers.size(), 1u);
    ending.end(servers[0]);
    ASSERT_TRUE(Within(std::chrono::milliseconds(5000), [&] { return Gone(servers[0]); }));
    struct stat status;
    if (ending.leavesDeadMount) {
      // The kernel words a connection whose server is gone either way.
      EXPECT_EQ(::stat(mnt.c_str(), &status), -1);
      EXPECT_TRUE(errno == ENOTCONN || errno == ECONNABORTED) << std::strerror(errno);
      EXPECT_EQ(mounted::Fusermount({"-u", mnt}), 0);
    }
    EXPECT_EQ(::stat(mnt.c_str(), &status), 0);
    EXPECT_TRUE(fs::is_empty(mnt));
    EXPECT_TRUE(mounted::ServerPids(mnt).empty());
  }
}

// A machine without FUSE: the kernel's device hidden in a mount namespace of
// the run's own, or no fusermount3 on the PATH. Either is refused before
// anything is mounted.
TEST_F(Mount, RefusedWithoutFuse) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding /dev/fuse needs root";
  const std::string hideDevices = "mount -t tmpfs none /dev && exec \"$0\" \"$@\"";
  const std::vector<std::pair<std::vector<std::string>, std::string>> machines = {
      {{"unshare", "--mount", "--propagation", "private", "sh", "-c", hideDevices},
       "this system has no /dev/fuse, the kernel's FUSE device (load the fuse module, or give "
       "the container the device)"},
      {{"env", "PATH=/nonexistent"},
       "fusermount3, which unmounts the view, is not installed (Debian's package fuse3)"},
  };
  for (const auto& [prefix, reason] : machines) {
    SCOPED_TRACE(reason);
    const cli::Result result =
        cli::Run({"mountArchive", "a.hf", "a.pf", "mnt"}, dir.Path(), {.prefix = prefix});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(cli::NormalizeReport(result.out), cli::InvalidParam("src/actions/mountArchive.cpp"));
    EXPECT_EQ(result.err, "arkiv: cannot mount at mnt: " + reason + "\n");
    EXPECT_TRUE(mounted::ServerPids("mnt").empty());
  }
}

}  // namespace
