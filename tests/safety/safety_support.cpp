/*
 * Builds the files that the rewriting tests work on, holds or drains a run through a FIFO, and
 * reads back names, modes and file types. Pattern bytes come from Fill, so equal arguments give
 * equal content. To hold a run, the order is MakeFifo, start the run, WaitFor its lock file, then
 * Feed; RunIntoFifo goes the other way and reads while the run writes. Failing to make a regular
 * file or FIFO throws, while the device, attribute and mode helpers return false or 0.
 */
#include "safety/safety_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/fixture.h"

namespace safety {
namespace {

// A linear congruential generator modulo 2^32. Bytes come from the top of the state because its
// low bits repeat after short periods. Seed 0 starts at state 1, steps to 1015568748 and gives 60
// as its first byte.
void Fill(std::vector<char>& buffer, unsigned seed) {
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : buffer) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
}

}  // namespace

// Entry i starts at the header size + (i + 1) * 268 + i * entrySize: with entries of 100 bytes,
// the first two lie 268 and 636 bytes past the header. The map takes 32-bit offsets, so each entry
// must start below 4 GiB.
void WriteArchive(const std::string& mapPath, const std::string& packPath, std::uint32_t count,
                  std::uint32_t entrySize) {
  std::vector<fixture::Record> records;
  std::ofstream pack(packPath, std::ios::binary | std::ios::trunc);
  const std::string header = fixture::U32(16) + fixture::U32(0);
  pack.write(header.data(), static_cast<std::streamsize>(header.size()));
  std::uint64_t position = header.size();
  // One buffer, refilled for each entry, keeps memory use independent of count.
  std::vector<char> data(entrySize);
  const std::string lead(268, ' ');
  for (std::uint32_t i = 0; i < count; ++i) {
    pack.write(lead.data(), static_cast<std::streamsize>(lead.size()));
    position += lead.size();
    records.push_back(fixture::Rec(i + 1, static_cast<std::uint32_t>(position), entrySize));
    Fill(data, i);
    pack.write(data.data(), static_cast<std::streamsize>(data.size()));
    position += data.size();
  }
  // Stream errors stick, so this one check also catches a failed write from the loop.
  if (!pack.flush()) throw std::runtime_error("cannot write " + packPath);
  fixture::WriteFile(mapPath, fixture::MapBytes(records));
}

void WritePatternFile(const std::string& path, std::uint64_t size, unsigned seed) {
  std::vector<char> data(static_cast<std::size_t>(size));
  // The shift keeps small seeds apart from the entries of WriteArchive, which use 0 to count - 1;
  // seed 0 here matches the pattern of ID 1001.
  Fill(data, seed + 1000);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool SameBytes(const std::string& first, const std::string& second) {
  std::ifstream a(first, std::ios::binary);
  std::ifstream b(second, std::ios::binary);
  if (!a || !b) return false;
  std::vector<char> one(1 << 20);
  std::vector<char> other(1 << 20);
  for (;;) {
    a.read(one.data(), static_cast<std::streamsize>(one.size()));
    b.read(other.data(), static_cast<std::streamsize>(other.size()));
    // A short read marks the end of a file, and the next read then counts 0. Files of different
    // length therefore differ here at the latest, and two empty files are equal in the first
    // round.
    if (a.gcount() != b.gcount()) return false;
    if (!std::equal(one.begin(), one.begin() + a.gcount(), other.begin())) return false;
    if (a.gcount() == 0) return true;
  }
}

bool WaitFor(const std::string& path, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!fixture::Exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void MakeFifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot make FIFO " + path);
}

void Feed(const std::string& fifo, const std::string& bytes) {
  // Without a reader a plain open would wait for ever; this one fails, and
  // is tried again until the run opens the FIFO or 20 seconds have passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int fd = -1;
  while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
    // ENXIO alone means that no reader has come yet; another error, such as a missing path, throws
    // at once.
    if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("nobody reads the FIFO " + fifo);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::fcntl(fd, F_SETFL, 0);
  std::size_t done = 0;
  // A pipe can take fewer bytes than offered, so the rest is offered again. Closing then gives the
  // reader its end of file, so one call must carry the whole content.
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
}

FifoRun RunIntoFifo(const std::vector<std::string>& args, const std::string& dir,
                    const std::string& fifo) {
  MakeFifo(fifo);
  // Opened without waiting, so a run that never opens the FIFO does not
  // leave the reader waiting for ever; a writer's open does not wait either.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error("cannot open FIFO " + fifo);
  std::atomic<bool> finished = false;
  FifoRun run;
  std::thread reader([&] {
    char buffer[65536];
    for (;;) {
      // 0 means that no writer has the FIFO open, EAGAIN that one has but nothing is waiting.
      // Neither ends the loop during the run, which may not have opened the FIFO yet.
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        run.received.append(buffer, static_cast<std::size_t>(got));
      } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      } else if (finished) {
        break;  // no data and no writer left
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  run.result = cli::Run(args, dir);
  finished = true;
  // The thread uses fd and run by reference, so it must end before the close and the return.
  reader.join();
  ::close(fd);
  return run;
}

// The umask still applies: 022 turns 0666 into 0644. An existing path gives false too.
bool MakeCharDevice(const std::string& path, unsigned major, unsigned minor) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
}

// lstat does not follow links, so a symbolic link to a device gives false.
bool IsCharDevice(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

bool IsRoot() { return ::geteuid() == 0; }

// Clearing the supplementary groups keeps root's from giving the command extra access; the last
// "--" leaves the command's own options to it.
std::vector<std::string> AsNobody() {
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    names.push_back(item.path().filename().string());
  }
  // Directory order is unspecified, and the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// The path stands in single quotes for the shell, so it may hold spaces but no single quote.
bool Chattr(const std::string& flag, const std::string& path) {
  const std::string command = "chattr " + flag + " '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// Follows links, unlike IsSymlink. The mask drops the file type but keeps the set-ID and sticky
// bits: 0100640 becomes 0640. A result of 0 can also mean that stat failed.
unsigned ModeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

bool IsSymlink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace safety
