#pragma once

// Serving a read-only directory of files to the kernel as a mounted file
// system. The caller decides what the directory holds (a ViewVersion); this
// module talks to the kernel: it mounts, answers look-ups, listings and
// reads, leaves the foreground, and swaps one version for the next.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kuException.h"
#include "platform/file.h"

namespace platform {

// Why this system cannot mount a view (no kernel support, no unmount
// helper, no such support on the platform at all), or the empty text when
// it can.
std::string MountUnavailable();

// What the system says of a file beside its identity, enough to tell
// whether its bytes may have changed where they lie: a file overwritten in
// place keeps its identity, but its size, its modification time or (when
// the times were put back) its change time move.
struct FileState {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since the epoch
  std::int64_t changed = 0;
  std::uint64_t links = 0;
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  bool operator==(const FileState&) const = default;

  // Whether `now`, a later look at the same file, may find other bytes:
  // its size or modification time moved, or its change time without a
  // change of what else moves it (its links, mode or owner: a rewrite that
  // renames a new file over this one takes a link from it, which touches
  // no byte). A change to its extended attributes alone counts as a change
  // of its bytes; nothing tells the two apart.
  bool MayHaveOtherBytes(const FileState& now) const {
    if (now.identity != identity || now.size != size || now.modified != modified) return true;
    return now.changed != changed && now.links == links && now.mode == mode && now.owner == owner &&
           now.group == group;
  }
};

// The state of the file that `path` leads to (links followed), or nothing
// when the path names no file.
std::optional<FileState> StateOf(const char* path);
// The state of an open file, or nothing when the system does not say.
std::optional<FileState> StateOf(const File& file);

// What is mounted at a directory already: nothing, a live mount (of FUSE,
// as an archive's view is, or of another file system), or a FUSE mount whose
// server has gone, which answers every look with "Transport endpoint is not
// connected" until `fusermount3 -u` clears it.
enum class MountedAt { kNothing, kLiveFuse, kLiveOther, kServerGone };
MountedAt WhatIsMountedAt(const char* directory);

// One file of a view. Its node number stands for these bytes for the whole
// life of the mount: a file whose bytes may differ gets another number, so
// that what the kernel keeps cached for one number is never shown for
// other bytes.
struct ViewFile {
  std::uint64_t node = 0;    // never 0 or 1 (the directory's own)
  std::uint64_t offset = 0;  // where its bytes start in the version's data file
  std::uint64_t size = 0;
  std::uint32_t position = 0;  // its place in the version's listing, < Count()
};

// One version of what a mount shows: a flat directory of read-only files,
// whose bytes all lie in one data file. A version never changes once it is
// served, and is asked from several threads at once. The server keeps a
// version as long as a file opened from it is open.
class ViewVersion {
 public:
  virtual ~ViewVersion() = default;
  // The data file; its times are those of every file in the view.
  virtual const File& Data() const = 0;
  // The data file's state when the version was read (taken before its map
  // was): its bytes are served only while the file still says the same,
  // and never when the state is not known.
  virtual const std::optional<FileState>& DataState() const = 0;
  virtual std::uint32_t Count() const = 0;
  // The file at `position` (< Count()), its name appended to `name`.
  virtual ViewFile At(std::uint32_t position, std::string& name) const = 0;
  // The file named `name`, or nothing.
  virtual std::optional<ViewFile> Find(std::string_view name) const = 0;
  // The file with node number `node`, when it belongs to this version.
  virtual std::optional<ViewFile> FindNode(std::uint64_t node) const = 0;
};

class MountServer;

// A mounted view. The directory is mounted read-only (not even root can
// write through it), owned by the user who mounts; the files' times are
// their data file's. A file whose range passes the end of its data file
// reads as an I/O error, never as short data. An open file keeps reading the
// version it was opened from, as long as its data file holds the bytes it
// was read with: the file's state is looked at before each read and again
// after its bytes were taken, before they are handed to the kernel, and a
// read that finds it changed is an I/O error. A change that lands between
// that last look and the kernel's copy (a write into the same place of the
// file, without truncating it first) is not seen.
class Mount {
 public:
  // Mounts `first` at `directory`, an absolute path to a directory. Raises
  // kueInvalidParam, with the system's reason, when the system refuses.
  Mount(const std::string& directory, const std::shared_ptr<const ViewVersion>& first,
        kuSite where = kuSite::Here());
  // Unmounts, when still mounted.
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  // Leaves the foreground: the process that called it ends with status 0
  // and its caller's shell goes on, while a process of its own, detached
  // from the terminal, in the root directory, with standard streams on the
  // null device, carries on from here. Standard output must be flushed
  // first. Starts no thread and must be called before any is started.
  void Detach();

  // Serves until the directory is unmounted (`fusermount3 -u`) or SIGINT,
  // SIGTERM or SIGHUP arrives. Meanwhile, on a thread of its own, calls
  // `refresh` every `interval`: a version it returns is served from then
  // on, and the names the kernel knew from the one before are dropped from
  // its cache; null keeps the version served.
  void Serve(const std::function<std::shared_ptr<const ViewVersion>()>& refresh,
             std::chrono::milliseconds interval);

  // "arkiv: <line>" in the server's log: standard error until Detach(), the
  // system log after.
  void Log(std::string_view line);

 private:
  std::unique_ptr<MountServer> server_;
};

}  // namespace platform
