// The mounted view on Linux: the low-level interface of libfuse 3.
#define FUSE_USE_VERSION 312

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/mountview.h"
#include "platform/replace_native.h"

namespace platform {

std::string MountUnavailable() {
  struct stat device;
  if (::stat("/dev/fuse", &device) != 0 || !S_ISCHR(device.st_mode)) {
    return "this system has no /dev/fuse, the kernel's FUSE device (load the fuse module, or "
           "give the container the device)";
  }
  // The user ends the view with fusermount3; without it a mount could not be
  // undone by the user who made it.
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  std::string::size_type start = 0;
  while (start <= directories.size()) {
    std::string::size_type end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string directory = end > start ? directories.substr(start, end - start) : ".";
    const std::string program = directory + "/fusermount3";
    struct stat file;
    if (::stat(program.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
        ::access(program.c_str(), X_OK) == 0) {
      return {};
    }
    start = end + 1;
  }
  return "fusermount3, which unmounts the view, is not installed (Debian's package fuse3)";
}

namespace {

std::int64_t Nanoseconds(const timespec& time) {
  return std::int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

FileState StateOfStatus(const struct stat& status) {
  FileState state;
  state.identity = {static_cast<std::uint64_t>(status.st_dev),
                    static_cast<std::uint64_t>(status.st_ino)};
  state.size = static_cast<std::uint64_t>(status.st_size);
  state.modified = Nanoseconds(status.st_mtim);
  state.changed = Nanoseconds(status.st_ctim);
  state.links = status.st_nlink;
  state.mode = status.st_mode;
  state.owner = status.st_uid;
  state.group = status.st_gid;
  return state;
}

}  // namespace

std::optional<FileState> StateOf(const char* path) {
  struct stat status;
  if (::stat(path, &status) != 0) return std::nullopt;
  return StateOfStatus(status);
}

std::optional<FileState> StateOf(const File& file) {
  struct stat status;
  if (::fstat(static_cast<int>(file.NativeHandle()), &status) != 0) return std::nullopt;
  return StateOfStatus(status);
}

MountedAt WhatIsMountedAt(const char* directory) {
  struct stat status;
  if (::stat(directory, &status) != 0) {
    // The kernel's answer for a FUSE mount whose server has gone, in either
    // of its wordings.
    return errno == ENOTCONN || errno == ECONNABORTED ? MountedAt::kServerGone
                                                      : MountedAt::kNothing;
  }
  if (!S_ISDIR(status.st_mode) || !IsMountRoot(directory)) return MountedAt::kNothing;
  struct statfs system;
  return ::statfs(directory, &system) == 0 && system.f_type == FUSE_SUPER_MAGIC
             ? MountedAt::kLiveFuse
             : MountedAt::kLiveOther;
}

namespace {

// Names, nodes and attributes do not change under one node number, so the
// kernel may keep them as long as it likes; a new version drops the names
// that changed (MountServer::Publish).
constexpr double kForever = 86400.0 * 365;

// Longer than any name a view holds ("file_4294967295.dat").
constexpr std::size_t kLongestName = 64;

// A served version with what the kernel has been told of it.
struct Served {
  Served(std::shared_ptr<const ViewVersion> view, uid_t owner, gid_t group)
      : view(std::move(view)), owner(owner), group(group), loaded(this->view->DataState()) {
    const std::uint32_t count = this->view->Count();
    words = (count + 63) / 64;
    known = std::make_unique<std::atomic<std::uint64_t>[]>(words);
    // The data file's times are the times of everything in the view.
    struct stat data;
    if (::fstat(static_cast<int>(this->view->Data().NativeHandle()), &data) == 0) {
      accessed = data.st_atim;
      modified = data.st_mtim;
      changed = data.st_ctim;
    }
  }

  // The kernel has learnt the name at `position` and may keep it.
  void Know(std::uint32_t position) {
    known[position / 64].fetch_or(std::uint64_t{1} << (position % 64), std::memory_order_relaxed);
  }

  // Whether the data file, open as `data`, still holds the bytes this
  // version was read with, the whole of `file` among them: a pack that was
  // short, or was shortened or overwritten since, holds none of them.
  bool Intact(int data, const ViewFile& file) const {
    struct stat now;
    return loaded && ::fstat(data, &now) == 0 && !loaded->MayHaveOtherBytes(StateOfStatus(now)) &&
           loaded->size >= file.offset + file.size;
  }

  struct stat Attributes(const ViewFile& file) const {
    struct stat attributes = Common();
    attributes.st_ino = file.node;
    attributes.st_mode = S_IFREG | 0444;
    attributes.st_nlink = 1;
    attributes.st_size = static_cast<off_t>(file.size);
    attributes.st_blocks = static_cast<blkcnt_t>((file.size + 511) / 512);
    return attributes;
  }

  struct stat DirectoryAttributes() const {
    struct stat attributes = Common();
    attributes.st_ino = FUSE_ROOT_ID;
    attributes.st_mode = S_IFDIR | 0555;
    attributes.st_nlink = 2;
    return attributes;
  }

  struct stat Common() const {
    struct stat attributes {};
    attributes.st_uid = owner;
    attributes.st_gid = group;
    attributes.st_blksize = 4096;
    attributes.st_atim = accessed;
    attributes.st_mtim = modified;
    attributes.st_ctim = changed;
    return attributes;
  }

  std::shared_ptr<const ViewVersion> view;
  uid_t owner;
  gid_t group;
  timespec accessed{}, modified{}, changed{};
  std::optional<FileState> loaded;  // the data file's, when the version was read
  std::uint32_t words = 0;
  std::unique_ptr<std::atomic<std::uint64_t>[]> known;  // a bit per position
};

// A pipe of a serving thread's own, through which an entry's bytes pass on
// their way to the kernel: spliced into it from the pack (the pipe takes
// the pack's pages, nothing is copied), so that the pack can be looked at
// once they are taken and before libfuse splices them on. Its read end
// never waits, so that a pipe that a failed reply left holding bytes is
// emptied rather than waited on. A read of a few bytes is copied into a
// buffer beside it instead, as libfuse itself copies anything under two
// pages, or more than its pipe can hold: 8 readers reading 4 KiB at random
// on a fresh mount took 1.07 times the CPU (theirs and the server's) of a
// server that looked once and let libfuse copy when they passed through
// the pipe, and 0.97 times copied here.
class Passage {
 public:
  static constexpr std::size_t kCopied = 8192;  // at most, the bytes copied
  static Passage& OfThisThread() {
    thread_local Passage passage;
    return passage;
  }

  Passage() = default;
  Passage(const Passage&) = delete;
  Passage& operator=(const Passage&) = delete;
  ~Passage() {
    if (out_ < 0) return;
    ::close(out_);
    ::close(in_);
  }

  // Whether it can take `size` bytes from anywhere in a file: a page of the
  // pipe for each page they touch, one more than they fill when they do not
  // start on a page. False when the system gives no pipe, or none so large.
  bool Ready(std::size_t size) {
    if (out_ < 0) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
      out_ = ends[0];
      in_ = ends[1];
      room_ = std::max(::fcntl(out_, F_GETPIPE_SZ), 0);
    }
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t need = ((size + page - 1) / page + 1) * page;
    if (static_cast<std::size_t>(room_) >= need) return true;
    if (need >= refused_ || need > INT_MAX) return false;
    const int grown = ::fcntl(in_, F_SETPIPE_SZ, static_cast<int>(need));
    if (grown < 0) {
      refused_ = need;  // asked no more
      return false;
    }
    room_ = grown;
    return static_cast<std::size_t>(room_) >= need;
  }

  // Takes the `size` bytes at `at` of the file open as `from`; false when
  // the file ends first or the system refuses.
  bool Take(int from, off_t at, std::size_t size) {
    loff_t position = at;
    while (size > 0) {
      const ssize_t moved = ::splice(from, &position, in_, nullptr, size, SPLICE_F_NONBLOCK);
      if (moved < 0 && errno == EINTR) continue;
      if (moved <= 0) return false;
      size -= static_cast<std::size_t>(moved);
    }
    return true;
  }

  // Copies the `size` bytes at `at` of the file open as `from` to `into`;
  // false when the file ends first or a read fails.
  static bool Copy(int from, off_t at, std::size_t size, char* into) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = ::pread(from, into + done, size - done, at + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }
  // A buffer for kCopied bytes.
  char* Small() { return small_; }

  // Drops whatever the pipe holds.
  void Drain() {
    char scrap[4096];
    for (;;) {
      const ssize_t got = ::read(out_, scrap, sizeof scrap);
      if (got > 0 || (got < 0 && errno == EINTR)) continue;
      return;
    }
  }

  int Out() const { return out_; }

 private:
  int out_ = -1;  // the read end, which libfuse splices from
  int in_ = -1;
  int room_ = 0;
  std::size_t refused_ = SIZE_MAX;  // the least size the system refused
  char small_[kCopied]{};
};

// What an open file or directory holds: the version it was opened from.
struct OpenFile {
  std::shared_ptr<const Served> version;
  ViewFile file;
};
struct OpenDirectory {
  std::shared_ptr<Served> version;
};

// An open file's or directory's object travels as the number the kernel
// hands back with every request on it: given at the open, looked at by each
// request, and taken back and destroyed at the release, which comes once.
// Made<Object>(arguments) is 0 when there is no room for it.
template <typename Object, typename... Arguments>
std::uint64_t Made(Arguments&&... arguments) {
  return std::bit_cast<std::uint64_t>(new (std::nothrow)
                                          Object{std::forward<Arguments>(arguments)...});
}
template <typename Object>
Object& Held(const fuse_file_info* info) {
  return *std::bit_cast<Object*>(info->fh);
}
template <typename Object>
std::unique_ptr<Object> TakenBack(const fuse_file_info* info) {
  return std::unique_ptr<Object>(&Held<Object>(info));
}

// Where libfuse's own messages go: kept as the reason of a failure while in
// the foreground, the system log once detached.
std::mutex libraryMessageLock;
std::string libraryMessage;
std::atomic<bool> detached{false};

void KeepLibraryMessage(enum fuse_log_level level, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (detached.load()) {
    ::syslog(level <= FUSE_LOG_ERR ? LOG_ERR : LOG_INFO, "arkiv: %s", line.c_str());
    return;
  }
  const std::lock_guard<std::mutex> lock(libraryMessageLock);
  libraryMessage = line;
}

std::string TakeLibraryMessage() {
  const std::lock_guard<std::mutex> lock(libraryMessageLock);
  return std::exchange(libraryMessage, {});
}

}  // namespace

class MountServer {
 public:
  explicit MountServer(std::shared_ptr<const ViewVersion> first)
      : current_(std::make_shared<Served>(std::move(first), ::getuid(), ::getgid())) {}

  ~MountServer() {
    if (session_ == nullptr) return;
    if (mounted_) ::fuse_session_unmount(session_);
    ::fuse_session_destroy(session_);
  }

  void Start(const std::string& directory, kuSite where) {
    ::fuse_set_log_func(KeepLibraryMessage);
    // Read-only for everyone, root included; the kernel checks the
    // permission bits, so the files are read by their owner alone.
    const char* words[] = {"arkiv", "-o", "ro,default_permissions,fsname=arkiv,subtype=arkiv"};
    fuse_args arguments = FUSE_ARGS_INIT(3, const_cast<char**>(words));
    const fuse_lowlevel_ops operations = Operations();
    session_ = ::fuse_session_new(&arguments, &operations, sizeof operations, this);
    ::fuse_opt_free_args(&arguments);
    if (session_ == nullptr) Refused("cannot start serving a view", directory, where);
    if (::fuse_session_mount(session_, directory.c_str()) != 0) {
      Refused("cannot mount a view at", directory, where);
    }
    mounted_ = true;
  }

  void Detach() {
    if (::fuse_daemonize(0) != 0) {
      throw kueInvalidParam(kuSite::Here(),
                            "cannot go on in the background: " + TakeLibraryMessage());
    }
    ::openlog("arkiv", LOG_PID, LOG_DAEMON);
    detached.store(true);
  }

  void Serve(const std::function<std::shared_ptr<const ViewVersion>()>& refresh,
             std::chrono::milliseconds interval) {
    if (::fuse_set_signal_handlers(session_) != 0) {
      throw kueInvalidParam(kuSite::Here(), "cannot handle signals: " + TakeLibraryMessage());
    }
    std::thread watcher;
    try {
      watcher = std::thread([&] { Watch(refresh, interval); });
    } catch (const std::system_error& error) {
      ::fuse_remove_signal_handlers(session_);
      throw kueOutOfMemory(kuSite::Here(), std::string("cannot start a thread: ") + error.what());
    }
    RunLoop();
    {
      const std::lock_guard<std::mutex> lock(stopLock_);
      stopping_ = true;
    }
    stopped_.notify_all();
    watcher.join();
    ::fuse_remove_signal_handlers(session_);
  }

  void Log(std::string_view line) {
    const std::string text(line);
    if (detached.load()) {
      ::syslog(LOG_ERR, "arkiv: %s", text.c_str());
    } else {
      std::fprintf(stderr, "arkiv: %s\n", text.c_str());
    }
  }

 private:
  [[noreturn]] static void Refused(const char* what, const std::string& directory, kuSite where) {
    std::string reason = TakeLibraryMessage();
    if (reason.rfind("fuse: ", 0) == 0) reason.erase(0, 6);
    if (reason.empty()) reason = "the system refused";
    throw kueInvalidParam(where, std::string(what) + " " + directory + ": " + reason);
  }

  // Multithreaded: 8 readers reading 4 KiB at random places of a 1 GiB
  // entry just mounted (160,000 reads) took 1.83-2.21 s against 2.59-2.99 s
  // on one thread; a sequential cat took the same time either way.
  void RunLoop() {
    fuse_loop_config* config = ::fuse_loop_cfg_create();
    if (config == nullptr) {
      ::fuse_session_loop(session_);
      return;
    }
    ::fuse_loop_cfg_set_clone_fd(config, 0);
    ::fuse_session_loop_mt(session_, config);
    ::fuse_loop_cfg_destroy(config);
  }

  void Watch(const std::function<std::shared_ptr<const ViewVersion>()>& refresh,
             std::chrono::milliseconds interval) {
    std::unique_lock<std::mutex> lock(stopLock_);
    while (!stopped_.wait_for(lock, interval, [&] { return stopping_; })) {
      lock.unlock();
      try {
        std::shared_ptr<const ViewVersion> next = refresh();
        if (next) Publish(std::move(next));
      } catch (const kuException& error) {
        Log(*error.GetDetail() != '\0' ? error.GetDetail() : error.GetDescription());
      } catch (const std::bad_alloc&) {
        Log("out of memory while looking for a new version; the version before is still served");
      }
      lock.lock();
    }
  }

  // Serves `next` from now on. Every reply that hands a name to the kernel
  // takes the version and gives its answer under a shared hold of
  // switching_, so once the swap below holds it alone, every name handed out
  // from the version before is marked in its `known`, and the kernel has
  // the answer: dropping a name waits in the kernel for a look-up of it that
  // is still being answered, so none is left behind.
  void Publish(std::shared_ptr<const ViewVersion> next) {
    auto served = std::make_shared<Served>(std::move(next), ::getuid(), ::getgid());
    std::shared_ptr<Served> before;
    {
      const std::unique_lock<std::shared_mutex> hold(switching_);
      before = std::exchange(current_, served);
    }
    {
      const std::lock_guard<std::mutex> lock(earlierLock_);
      std::erase_if(earlier_,
                    [](const std::weak_ptr<Served>& version) { return version.expired(); });
      earlier_.push_back(before);
    }
    std::string name;
    for (std::uint32_t word = 0; word < before->words; ++word) {
      for (std::uint64_t bits = before->known[word].load(); bits != 0; bits &= bits - 1) {
        const auto position = static_cast<std::uint32_t>(word * 64 + __builtin_ctzll(bits));
        name.clear();
        const ViewFile old = before->view->At(position, name);
        const std::optional<ViewFile> now = served->view->Find(name);
        if (now && now->node == old.node) {
          served->Know(now->position);
          continue;
        }
        ::fuse_lowlevel_notify_inval_entry(session_, FUSE_ROOT_ID, name.c_str(), name.size());
      }
    }
    // The directory's times and listing.
    ::fuse_lowlevel_notify_inval_inode(session_, FUSE_ROOT_ID, 0, 0);
  }

  std::shared_ptr<Served> Current() {
    const std::shared_lock<std::shared_mutex> hold(switching_);
    return current_;
  }

  // The version that holds node `node`, with the file: the one served, or
  // one before it that an open file still holds.
  std::pair<std::shared_ptr<Served>, ViewFile> Locate(fuse_ino_t node) {
    std::shared_ptr<Served> version = Current();
    if (std::optional<ViewFile> file = version->view->FindNode(node)) return {version, *file};
    const std::lock_guard<std::mutex> lock(earlierLock_);
    for (const std::weak_ptr<Served>& earlier : earlier_) {
      version = earlier.lock();
      if (!version) continue;
      if (std::optional<ViewFile> file = version->view->FindNode(node)) return {version, *file};
    }
    return {nullptr, {}};
  }

  static MountServer& Of(fuse_req_t request) {
    return *static_cast<MountServer*>(::fuse_req_userdata(request));
  }

  static void Init(void*, fuse_conn_info* connection) {
    // Entry data goes from the pack file to the kernel without passing
    // through this process: spliced, and moved where the kernel can.
    // Measured on a 1 GiB entry on tmpfs, the first cat after mounting took
    // 0.86-1.14 s spliced against 2.05-2.42 s read and written back.
    connection->want |= connection->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
    // Every listing hands the kernel each name with its node and
    // attributes, so that a walk that looks at every file (find, ls -l)
    // asks nothing more. Left to the kernel's choice, a listing came
    // without them and find -size over 200,000 files looked each one up:
    // 4.1 s, against 0.5 s over the same files on tmpfs.
    connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  }

  static void Lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    MountServer& server = Of(request);
    if (parent != FUSE_ROOT_ID) {
      ::fuse_reply_err(request, ENOENT);
      return;
    }
    const std::shared_lock<std::shared_mutex> hold(server.switching_);
    Served& version = *server.current_;
    const std::optional<ViewFile> file = version.view->Find(name);
    if (!file) {
      // Not kept by the kernel: a later version may hold the name.
      ::fuse_reply_err(request, ENOENT);
      return;
    }
    fuse_entry_param entry{};
    entry.ino = file->node;
    entry.attr = version.Attributes(*file);
    entry.attr_timeout = kForever;
    entry.entry_timeout = kForever;
    version.Know(file->position);
    ::fuse_reply_entry(request, &entry);
  }

  static void GetAttributes(fuse_req_t request, fuse_ino_t node, fuse_file_info* info) {
    MountServer& server = Of(request);
    if (node == FUSE_ROOT_ID) {
      const struct stat attributes = server.Current()->DirectoryAttributes();
      ::fuse_reply_attr(request, &attributes, kForever);
      return;
    }
    if (info != nullptr && info->fh != 0) {
      const OpenFile& open = Held<OpenFile>(info);
      const struct stat attributes = open.version->Attributes(open.file);
      ::fuse_reply_attr(request, &attributes, kForever);
      return;
    }
    const auto [version, file] = server.Locate(node);
    if (!version) {
      ::fuse_reply_err(request, ESTALE);
      return;
    }
    const struct stat attributes = version->Attributes(file);
    ::fuse_reply_attr(request, &attributes, kForever);
  }

  static void Open(fuse_req_t request, fuse_ino_t node, fuse_file_info* info) {
    if ((info->flags & O_ACCMODE) != O_RDONLY) {
      ::fuse_reply_err(request, EROFS);
      return;
    }
    const auto [version, file] = Of(request).Locate(node);
    if (!version) {
      ::fuse_reply_err(request, ESTALE);
      return;
    }
    info->fh = Made<OpenFile>(version, file);
    if (info->fh == 0) {
      ::fuse_reply_err(request, ENOMEM);
      return;
    }
    // The bytes under one node never change: what the kernel cached for it
    // stays good across opens.
    info->keep_cache = 1;
    info->noflush = 1;
    // An interrupted open is never released: its file is dropped here.
    if (::fuse_reply_open(request, info) != 0) TakenBack<OpenFile>(info);
  }

  static void Read(fuse_req_t request, fuse_ino_t, size_t size, off_t offset,
                   fuse_file_info* info) {
    const OpenFile& open = Held<OpenFile>(info);
    const ViewFile& file = open.file;
    const Served& version = *open.version;
    const int data = static_cast<int>(version.view->Data().NativeHandle());
    // The whole entry must lie inside the data file as the version was read
    // from it: a pack that is short, or was shortened or overwritten since,
    // gives an I/O error, never short data or another version's bytes.
    if (!version.Intact(data, file)) {
      ::fuse_reply_err(request, EIO);
      return;
    }
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= file.size) {
      ::fuse_reply_buf(request, nullptr, 0);
      return;
    }
    const std::uint64_t length = std::min<std::uint64_t>(size, file.size - offset);
    const auto at = static_cast<off_t>(file.offset + offset);
    Passage& passage = Passage::OfThisThread();
    if (length <= Passage::kCopied || !passage.Ready(length)) {
      // Copied: a few bytes, or more than the system lets a pipe hold (as
      // libfuse then copies them too, for its own pipe is no larger).
      std::unique_ptr<char[]> large;
      char* into = passage.Small();
      if (length > Passage::kCopied) {
        large.reset(new (std::nothrow) char[length]);
        into = large.get();
      }
      if (into == nullptr) {
        ::fuse_reply_err(request, ENOMEM);
        return;
      }
      if (!Passage::Copy(data, at, length, into) || !version.Intact(data, file)) {
        ::fuse_reply_err(request, EIO);
        return;
      }
      ::fuse_reply_buf(request, into, length);
      return;
    }
    // Bytes taken while the pack changed are dropped: the look after the
    // taking sees the change, since a write moves the file's times before
    // it puts its bytes in place.
    if (!passage.Take(data, at, length) || !version.Intact(data, file)) {
      passage.Drain();
      ::fuse_reply_err(request, EIO);
      return;
    }
    // One buffer, as FUSE_BUFVEC_INIT makes it (a C compound literal).
    fuse_bufvec bytes{};
    bytes.count = 1;
    bytes.buf[0].size = length;
    bytes.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_RETRY);
    bytes.buf[0].fd = passage.Out();
    if (::fuse_reply_data(request, &bytes, FUSE_BUF_SPLICE_MOVE) != 0) passage.Drain();
  }

  static void Release(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
    TakenBack<OpenFile>(info);
    ::fuse_reply_err(request, 0);
  }

  static void OpenDir(fuse_req_t request, fuse_ino_t node, fuse_file_info* info) {
    if (node != FUSE_ROOT_ID) {
      ::fuse_reply_err(request, ENOTDIR);
      return;
    }
    info->fh = Made<OpenDirectory>(Of(request).Current());
    if (info->fh == 0) {
      ::fuse_reply_err(request, ENOMEM);
      return;
    }
    if (::fuse_reply_open(request, info) != 0) TakenBack<OpenDirectory>(info);
  }

  static void ReadDir(fuse_req_t request, fuse_ino_t, size_t size, off_t offset,
                      fuse_file_info* info) {
    List(request, size, offset, info, false);
  }
  static void ReadDirPlus(fuse_req_t request, fuse_ino_t, size_t size, off_t offset,
                          fuse_file_info* info) {
    List(request, size, offset, info, true);
  }

  // A listing reads the version its directory was opened from, whole:
  // positions 0 and 1 are "." and "..", then the files in order. With
  // `plus`, each name comes with its node and attributes, which the kernel
  // keeps as it does a look-up's; names of a version no longer served come
  // without, so that the kernel learns no name that is already dropped.
  static void List(fuse_req_t request, size_t size, off_t offset, fuse_file_info* info, bool plus) {
    MountServer& server = Of(request);
    const OpenDirectory& open = Held<OpenDirectory>(info);
    Served& version = *open.version;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    // Room for the longest name, so that nothing below allocates: an error
    // raised here would have no way back through libfuse.
    std::string name;
    try {
      name.reserve(kLongestName);
    } catch (const std::bad_alloc&) {
      buffer.reset();
    }
    if (!buffer) {
      ::fuse_reply_err(request, ENOMEM);
      return;
    }
    std::shared_lock<std::shared_mutex> hold(server.switching_, std::defer_lock);
    if (plus) hold.lock();
    const bool live = plus && server.current_ == open.version;
    const std::uint64_t end = std::uint64_t{version.view->Count()} + 2;
    std::size_t used = 0;
    for (std::uint64_t at = offset < 0 ? 0 : static_cast<std::uint64_t>(offset); at < end; ++at) {
      fuse_entry_param entry{};
      name.assign(at == 0 ? "." : "..", at < 2 ? (at == 0 ? 1 : 2) : 0);
      std::optional<ViewFile> file;
      if (at < 2) {
        entry.attr = version.DirectoryAttributes();
      } else {
        file = version.view->At(static_cast<std::uint32_t>(at - 2), name);
        entry.attr = version.Attributes(*file);
        if (live) {
          entry.ino = file->node;
          entry.attr_timeout = kForever;
          entry.entry_timeout = kForever;
        }
      }
      const auto next = static_cast<off_t>(at + 1);
      const std::size_t room = size - used;
      const std::size_t need = plus ? ::fuse_add_direntry_plus(request, buffer.get() + used, room,
                                                               name.c_str(), &entry, next)
                                    : ::fuse_add_direntry(request, buffer.get() + used, room,
                                                          name.c_str(), &entry.attr, next);
      if (need > room) break;
      used += need;
      if (live && file) version.Know(file->position);
    }
    ::fuse_reply_buf(request, buffer.get(), used);
  }

  static void ReleaseDir(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
    TakenBack<OpenDirectory>(info);
    ::fuse_reply_err(request, 0);
  }

  static fuse_lowlevel_ops Operations() {
    fuse_lowlevel_ops operations{};
    operations.init = Init;
    operations.lookup = Lookup;
    operations.getattr = GetAttributes;
    operations.open = Open;
    operations.read = Read;
    operations.release = Release;
    operations.opendir = OpenDir;
    operations.readdir = ReadDir;
    operations.readdirplus = ReadDirPlus;
    operations.releasedir = ReleaseDir;
    return operations;
  }

  fuse_session* session_ = nullptr;
  bool mounted_ = false;
  std::shared_mutex switching_;
  std::shared_ptr<Served> current_;  // under switching_
  std::mutex earlierLock_;
  std::vector<std::weak_ptr<Served>> earlier_;  // under earlierLock_
  std::mutex stopLock_;
  std::condition_variable stopped_;
  bool stopping_ = false;  // under stopLock_
};

Mount::Mount(const std::string& directory, const std::shared_ptr<const ViewVersion>& first,
             kuSite where)
    : server_(std::make_unique<MountServer>(first)) {
  server_->Start(directory, where);
}

Mount::~Mount() = default;

void Mount::Detach() { server_->Detach(); }

void Mount::Serve(const std::function<std::shared_ptr<const ViewVersion>()>& refresh,
                  std::chrono::milliseconds interval) {
  server_->Serve(refresh, interval);
}

void Mount::Log(std::string_view line) { server_->Log(line); }

}  // namespace platform
