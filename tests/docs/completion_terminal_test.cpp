// The bash completion as a user meets it: an interactive bash on a
// pseudo-terminal, keys typed and Tab pressed, so that the shell itself
// splits the line (quotes, backslashes, its word breaks such as @) and
// inserts the reply. Each case records what the completion offered and,
// where there is one reply, the words of the line as the shell then reads
// them.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/cli.h"
#include "support/fixture.h"

namespace {

using namespace std::chrono_literals;

// Waits until `path` exists; false after a generous while (the shell hangs).
bool AppearsSoon(const std::string& path) {
  for (auto waited = 0ms; waited < 20s; waited += 10ms) {
    if (fixture::Exists(path)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// An interactive bash on a pseudo-terminal, started in `dir` with `rcFile`;
// what it prints is read and kept, so that it never blocks on a full
// terminal.
class Terminal {
 public:
  Terminal(const std::string& dir, const std::string& rcFile, const std::string& home) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const std::string slave = ::ptsname(master_);
    const std::string binDir = std::filesystem::path(cli::Binary()).parent_path().string();
    const std::vector<std::string> environment = {"PATH=" + binDir + ":/usr/bin:/bin",
                                                  "HOME=" + home, "TERM=dumb", "INPUTRC=/dev/null",
                                                  "LC_ALL=C"};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const int terminal = ::open(slave.c_str(), O_RDWR);
      if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0 || ::chdir(dir.c_str()) != 0) {
        ::_exit(127);
      }
      for (int fd = 0; fd < 3; ++fd) ::dup2(terminal, fd);
      std::vector<char*> envp;
      for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
      envp.push_back(nullptr);
      ::execle("/bin/bash", "bash", "--noprofile", "--rcfile", rcFile.c_str(), "-i",
               static_cast<char*>(nullptr), envp.data());
      ::_exit(127);
    }
    reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t got;
      while ((got = ::read(master_, buffer, sizeof buffer)) > 0) shown_.append(buffer, got);
    });
  }
  ~Terminal() {
    if (pid_ > 0) {
      Type(
          "\x15"
          "exit\r");
      int status;
      for (auto waited = 0ms; ::waitpid(pid_, &status, WNOHANG) == 0; waited += 10ms) {
        if (waited > 10s) ::kill(pid_, SIGKILL);
        std::this_thread::sleep_for(10ms);
      }
    }
    if (master_ >= 0) ::close(master_);
    if (reader_.joinable()) reader_.join();
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Started() const { return master_ >= 0 && pid_ > 0; }
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Everything the terminal showed so far, for failure messages.
  const std::string& Shown() const { return shown_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::thread reader_;
  std::string shown_;
};

struct Case {
  std::string typed;    // the line before Tab is pressed
  std::string replies;  // what the completion offered, sorted, one per line
  // When there is one reply: the words of the line after Tab, one per line,
  // as the shell reads them.
  std::string words;
};

// How the completion is loaded: sourced by itself, or found by
// bash-completion's loader where the package installs it, as most users
// have it.
enum class Loading { kSourced, kByBashCompletion };

class BashCompletionOnTerminal : public ::testing::TestWithParam<Loading> {};

TEST_P(BashCompletionOnTerminal, ReadsTheLineAsTheShellDoes) {
  fixture::ScratchDir dir;
  const std::string home = dir / "home";
  std::filesystem::create_directories(dir / "my maps");
  std::filesystem::create_directories(home);
  const fixture::Pair pair = fixture::BuildPair({{7, "a"}, {42, "b"}, {4000000000u, "c"}});
  for (const std::string& base : {dir / "my maps/a", home + "/h"}) {
    fixture::WriteFile(base + ".hf", pair.map);
    fixture::WriteFile(base + ".pf", pair.pack);
  }
  fixture::WriteFile(dir / "notes.txt", "");
  std::vector<fixture::Entry> many;
  for (std::uint32_t id = 1; id <= 20000; ++id) many.push_back({id, ""});
  const fixture::Pair big = fixture::BuildPair(many);
  fixture::WriteFile(dir / "big.hf", big.map);
  fixture::WriteFile(dir / "big.pf", big.pack);

  // The rc file: the completion, traced, each run leaving what it offered in
  // the file "offered".
  const std::string script = std::string(ARKIV_SOURCE_DIR) + "/packaging/arkiv.bash-completion";
  std::string load = "source '" + script + "'\n";
  if (GetParam() == Loading::kByBashCompletion) {
    const std::string completions = home + "/.local/share/bash-completion/completions";
    std::filesystem::create_directories(completions);
    std::filesystem::create_symlink(script, completions + "/arkiv");
    load =
        "source /usr/share/bash-completion/bash_completion\n"
        "_completion_loader arkiv\n";
  }
  fixture::WriteFile(dir / "rc",
                     "PS1='$ '\n" + load +
                         "_arkiv_traced() {\n"
                         "  _arkiv \"$@\"\n"
                         "  printf '%s\\n' \"${COMPREPLY[@]}\" | sed '/^$/d' | sort >offered.part\n"
                         "  mv offered.part offered\n"
                         "}\n"
                         "complete -F _arkiv_traced arkiv\n"
                         "MAPS=\"$PWD/my maps\"\n");

  const std::string ids = "4000000000\n42\n7\n";
  const std::string here = dir.Path();
  const std::vector<Case> cases = {
      {"arkiv extractFile my\\ maps/a.hf my\\ maps/a.pf ", ids},
      {"arkiv extractFile 'my maps/a.hf' 'my maps/a.pf' 4", "4000000000\n42\n"},
      {"arkiv catFile \"my maps\"/a.hf x.pf 7", "7\n", "arkiv\ncatFile\nmy maps/a.hf\nx.pf\n7\n"},
      {"arkiv catFile ~/h.hf ~/h.pf 42", "42\n",
       "arkiv\ncatFile\n" + home + "/h.hf\n" + home + "/h.pf\n42\n"},
      {"arkiv catFile \"$MAPS/a.hf\" x.pf 40", "4000000000\n",
       "arkiv\ncatFile\n" + here + "/my maps/a.hf\nx.pf\n4000000000\n"},
      // IDs already on the line are not offered again.
      {"arkiv removeFiles 'my maps/a.hf' x.pf 42 7 ", "4000000000\n"},
      {"arkiv updateArchive 'my maps/a.hf' x.pf 7 notes.txt ", "4000000000\n42\n"},
      // Thousands of IDs only once a digit is typed.
      {"arkiv catFile big.hf big.pf ", ""},
      {"arkiv catFile big.hf big.pf 1999",
       "1999\n19990\n19991\n19992\n19993\n19994\n19995\n"
       "19996\n19997\n19998\n19999\n"},
      {"arkiv catFile big.hf big.pf 2000", "2000\n20000\n"},
      // Files: the shell quotes what it inserts.
      {"arkiv filemap my\\ m", "my maps\n", "arkiv\nfilemap\nmy maps/\n"},
      {"arkiv filemap 'my maps/", "my maps/a.hf\n", "arkiv\nfilemap\nmy maps/a.hf\n"},
      {"arkiv filemap ~/h", "~/h.hf\n", "arkiv\nfilemap\n" + home + "/h.hf\n"},
      {"arkiv removeFiles a.hf a.pf @no", "@notes.txt\n",
       "arkiv\nremoveFiles\na.hf\na.pf\n@notes.txt\n"},
      {"arkiv --", "--help\n--version\n"},
      // Nothing on the line is run.
      {"arkiv catFile \"$(touch ran)\"`touch ran`.hf x.pf ", ""},
  };

  Terminal terminal(here, dir / "rc", home);
  ASSERT_TRUE(terminal.Started());
  for (const Case& c : cases) {
    std::filesystem::remove(dir / "offered");
    terminal.Type(c.typed + "\t");
    ASSERT_TRUE(AppearsSoon(dir / "offered")) << c.typed << "\n" << terminal.Shown();
    EXPECT_EQ(fixture::ReadFile(dir / "offered"), c.replies) << c.typed;
    if (c.words.empty()) {
      terminal.Type("\x15");
      continue;
    }
    // The line as completed, run with printf in front and its words caught.
    std::filesystem::remove(dir / "words");
    std::filesystem::remove(dir / "done");
    terminal.Type("\x01printf '%s\\n' \x05 >words; : >done\r");
    ASSERT_TRUE(AppearsSoon(dir / "done")) << c.typed << "\n" << terminal.Shown();
    EXPECT_EQ(fixture::ReadFile(dir / "words"), c.words) << c.typed;
  }
  EXPECT_FALSE(fixture::Exists(dir / "ran")) << "the completion ran a command on the line";
}

INSTANTIATE_TEST_SUITE_P(Loadings, BashCompletionOnTerminal,
                         ::testing::Values(Loading::kSourced, Loading::kByBashCompletion),
                         [](const ::testing::TestParamInfo<Loading>& info) {
                           return info.param == Loading::kSourced ? "Sourced" : "ByBashCompletion";
                         });

}  // namespace
