#pragma once

// The disk states that a power cut could leave behind a run, built from the
// calls its clean run made (the test build's recorder, faulty/record.h).
//
// A crash after any call keeps what was durable and, of the rest, what the
// file system happened to write. Two models say what that may be:
//
// Weak: data written to a file since its last fsync or fdatasync may be
// missing or torn at 4,096 bytes; a create, rename, link or unlink may be
// missing until its directory is synced (for a rename, both directories);
// operations in different directories persist independently, and so do
// those in one directory.
//
// Ordered (ext4 data=ordered): metadata operations persist as a prefix of
// their order; a directory sync makes every one before it durable, and so
// does a file's sync for every one up to the last on that file. Data written
// to a file before a metadata operation on it (its create, a rename, a link,
// an unlink of it) persists before that operation does; data written after
// the last such operation that persisted, and not synced, may be missing or
// torn.
//
// A range shared from another file (FICLONERANGE, recorded as the ioctl's
// data) is data to the weak model. To the ordered one it is what a file
// system that shares blocks logs it as: a change of the file's block map and
// size, in order with the metadata operations (a sync of the file or of a
// directory after it makes it durable), that holds back none of the data
// written to the file before it. So a cut can keep a shared range while
// the bytes written before it are missing: a hole where they were.
//
// The search is bounded as the published crash checkers bound it: every
// crash point (every prefix of the calls); at each, the state where all of
// it persisted, each state with one single call left out where the later
// syncs allow it, and each with one single write torn (its first part up to
// a 4,096-byte boundary written, the rest missing). Under the ordered model,
// every prefix of the metadata operations that the syncs allow, each with
// those data variants.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace crash {

// One recorded call: "<call> <effect> ..." of the recorder's log.
struct Event {
  std::string call;
  std::string effect;  // create, truncate, data, sync, dirsync, writeback, attr, rename, link,
                       // unlink, line
  std::string file;    // "<device>:<inode>"
  std::string path;    // the name created, renamed, linked or unlinked; the directory synced
  std::string to;      // where a rename or a link puts it
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // of a truncate
  std::string bytes;       // written, or the printed line
};

// Reads the recorder's log; a line it cannot read fails the calling test.
std::vector<Event> ReadEvents(const std::string& log);

// Files by path (relative to the run's directory) with their content.
using Files = std::map<std::string, std::string>;

// The files of a directory tree before the run: path, identity, content.
struct InitialFile {
  std::string path;  // absolute
  std::string file;  // "<device>:<inode>"
  std::string bytes;
};
std::vector<InitialFile> TakeInitial(const std::string& root);

enum class Model { kWeak, kOrdered };

struct CrashState {
  Files files;                   // relative to the root
  std::size_t linesPrinted = 0;  // lines that reached standard output before the crash
  std::string how;               // the crash point and what was lost, for messages
};

// Calls `visit` with every state of the bounded search under `model`, for a
// run in `root` (absolute) that began with `initial` and made `events`.
void ForEachCrashState(const std::string& root, const std::vector<InitialFile>& initial,
                       const std::vector<Event>& events, Model model,
                       const std::function<void(const CrashState&)>& visit);

}  // namespace crash
