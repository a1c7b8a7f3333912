/*
 * Checks whether real mounts are possible, makes them and takes them down again. Mounted runs
 * mountArchive through cli::Run, which returns when that command ends, so a server still at work
 * has to be found by scanning /proc for its command line. Unmount detaches first, then polls that
 * scan and turns to SIGKILL when time runs out.
 */
#include "support/mounted.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace mounted {

std::string Missing() {
  // Opening the device tests permission as well as presence.
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return "no usable /dev/fuse on this machine";
  ::close(fd);
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  for (std::string::size_type start = 0; start <= directories.size();) {
    std::string::size_type end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    if (::access((directories.substr(start, end - start) + "/fusermount3").c_str(), X_OK) == 0) {
      return {};
    }
    start = end + 1;
  }
  return "no fusermount3 on this machine (Debian's package fuse3)";
}

std::vector<int> ServerPids(const std::string& dir) {
  std::vector<int> pids;
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The arguments are separated by NUL bytes. A process that has ended meanwhile yields no words
    // and is passed over.
    std::ifstream in(process.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> words;
    for (std::string::size_type start = 0; start < cmdline.size();) {
      const std::string::size_type end = cmdline.find('\0', start);
      words.push_back(cmdline.substr(start, end - start));
      start = end == std::string::npos ? cmdline.size() : end + 1;
    }
    // The directory is the third word after mountArchive, behind map and pack; searching for the
    // command word allows launcher words in front.
    for (std::size_t i = 0; i + 3 < words.size(); ++i) {
      if (words[i] == "mountArchive" && words[i + 3] == dir) pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

int Fusermount(const std::vector<std::string>& args) {
  // Setting binary leaves out the launcher, and the name is looked up in PATH. A relative
  // directory in args would be taken from "/".
  cli::RunOptions options;
  options.binary = "fusermount3";
  return cli::Run(args, "/", options).exitCode;
}

namespace {

bool AllGone(const std::string& dir, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!ServerPids(dir).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

void Unmount(const std::string& dir) {
  Fusermount({"-u", "-z", "-q", dir});
  if (AllGone(dir, std::chrono::seconds(5))) return;
  for (const int pid : ServerPids(dir)) ::kill(pid, SIGKILL);
  AllGone(dir, std::chrono::seconds(5));
  // Killing a server can leave its mount attached, so detach again; if nothing is mounted any
  // more, the failure is ignored.
  Fusermount({"-u", "-z", "-q", dir});
}

// A failed mount does not throw: the outcome stays in Result(), and the destructor unmounts
// regardless.
Mounted::Mounted(const std::string& map, const std::string& pack, const std::string& dir,
                 const std::string& workDir)
    : dir_(dir), result_(cli::Run({"mountArchive", map, pack, dir}, workDir)) {}

Mounted::~Mounted() { Unmount(dir_); }

}  // namespace mounted
