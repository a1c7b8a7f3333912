#include "actions/mountArchive.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "actions/actionFrame.h"
#include "archive/readPair.h"
#include "filemap/arkFileMap.h"
#include "platform/file.h"
#include "platform/mountview.h"

namespace {

// How often the pair's names are looked at for a new version: a rewrite
// shows within a second, the two looks that find it still, the load and the
// swap included.
constexpr std::chrono::milliseconds kLookInterval{200};

// One version of the pair as the mount shows it: the map and the pack that
// ReadPair read together, and the node numbers of its files. Node numbers
// carry the version's serial in their high half, so no two versions share
// one: the kernel's cache of one version's file never serves another's.
class ArchiveVersion final : public platform::ViewVersion {
 public:
  explicit ArchiveVersion(std::uint32_t serial) : serial_(serial) {}

  const platform::File& Data() const override { return pack; }
  const std::optional<platform::FileState>& DataState() const override { return packState; }
  std::uint32_t Count() const override { return static_cast<std::uint32_t>(map.GetEntryCount()); }

  platform::ViewFile At(std::uint32_t position, std::string& name) const override {
    const arkFileMapEntry* entry = map.GetEntryAt(static_cast<int>(position));
    name += "file_";
    name += std::to_string(entry->GetID());
    name += ".dat";
    return FileOf(*entry, position);
  }

  std::optional<platform::ViewFile> Find(std::string_view name) const override {
    const std::optional<std::uint32_t> id = IDOfName(name);
    if (!id) return std::nullopt;
    const int position = map.GetPositionOfID(*id);
    if (position < 0) return std::nullopt;
    return FileOf(*map.GetEntryAt(position), static_cast<std::uint32_t>(position));
  }

  std::optional<platform::ViewFile> FindNode(std::uint64_t node) const override {
    if (node >> 32 != serial_) return std::nullopt;
    const std::uint64_t low = node & 0xffffffffu;
    if (low < kFirstNode || low - kFirstNode >= Count()) return std::nullopt;
    const auto position = static_cast<std::uint32_t>(low - kFirstNode);
    return FileOf(*map.GetEntryAt(static_cast<int>(position)), position);
  }

  arkFileMap map;
  platform::File pack;
  // The files read, as they were before the map was read, to tell when the
  // names lead to others or the files were overwritten since.
  std::optional<platform::FileState> mapState;
  std::optional<platform::FileState> packState;

 private:
  // Node 1 is the directory's own.
  static constexpr std::uint64_t kFirstNode = 2;

  platform::ViewFile FileOf(const arkFileMapEntry& entry, std::uint32_t position) const {
    return {(std::uint64_t{serial_} << 32) + kFirstNode + position, entry.GetOffset(),
            entry.GetSize(), position};
  }

  // The ID of a name exactly as extractAllFiles writes it ("file_42.dat":
  // decimal digits without leading zeros), or nothing for any other name.
  static std::optional<std::uint32_t> IDOfName(std::string_view name) {
    constexpr std::string_view kPrefix = "file_";
    constexpr std::string_view kSuffix = ".dat";
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix)) {
      return std::nullopt;
    }
    const std::string_view digits =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return id;
  }

  std::uint32_t serial_;
};

// Reads one version of the pair through the pair reader, so that a pair
// caught in the middle of a rewrite is never served. The map must end with
// its last record: a pack file given as the map reads as an empty one (its
// header is a map's), and would show an empty directory.
std::shared_ptr<ArchiveVersion> LoadVersion(const char* fileMapPath, const char* packPath,
                                            std::uint32_t serial, kuSite where = kuSite::Here()) {
  auto version = std::make_shared<ArchiveVersion>(serial);
  // Taken before the load: a rewrite or an overwrite in between makes the
  // next look see a change and load again, rather than miss it, and the
  // pack's reads fail until then.
  version->mapState = platform::StateOf(fileMapPath);
  const std::optional<platform::FileState> packBefore = platform::StateOf(packPath);
  version->pack = ReadPair(
      version->map, fileMapPath, packPath, [](const arkFileMap&) { return true; }, where);
  const std::initializer_list<const char*> paths = {fileMapPath, packPath};
  const auto* odd = std::find_if(paths.begin(), paths.end(), [](const char* path) {
    return platform::KindOf(path) != platform::FileKind::kRegular;
  });
  if (odd != paths.end()) {
    throw kueInvalidParam(where, std::string("cannot mount ") + *odd +
                                     ": it is not a regular file, whose entries could be served");
  }
  RefuseBytesAfterRecords(fileMapPath, version->map, where);
  // The pair reader may have opened a newer pack than the one looked at
  // first, when a rewrite renamed one in meanwhile: that one is looked at
  // now.
  version->packState = platform::StateOf(version->pack);
  if (packBefore && version->packState && packBefore->identity == version->packState->identity) {
    version->packState = packBefore;
  }
  return version;
}

// Looks for a new version of the pair whenever the mount asks: when a name
// leads to another file than the version served was read from, or to the
// same file in another state (overwritten in place), the pair is read again,
// once two looks in a row find the files in the same state. A pair
// replaced by hand, one file after the other (copied over, or renamed into
// place without arkiv's lock files), shows the map of one version beside
// the pack of the other in between, which no look must serve. A pair that
// does not load leaves the version before served, with a line in the log,
// once per state of its files that failed.
class Follower {
 public:
  Follower(std::string fileMapPath, std::string packPath, const ArchiveVersion& first,
           platform::Mount& mount)
      : fileMapPath_(std::move(fileMapPath)),
        packPath_(std::move(packPath)),
        mount_(mount),
        served_{first.mapState, first.packState} {}

  std::shared_ptr<const platform::ViewVersion> operator()() {
    const States now{platform::StateOf(fileMapPath_.c_str()), platform::StateOf(packPath_.c_str())};
    if (now == served_ || (failed_ && now == *failed_)) return nullptr;
    if (now != settling_) {
      settling_ = now;
      return nullptr;
    }
    settling_.reset();
    try {
      std::shared_ptr<ArchiveVersion> next =
          LoadVersion(fileMapPath_.c_str(), packPath_.c_str(), ++serial_);
      served_ = {next->mapState, next->packState};
      failed_.reset();
      return next;
    } catch (const kuException& error) {
      failed_ = now;
      mount_.Log("cannot serve the new version of " + fileMapPath_ + " and " + packPath_ + " (" +
                 Reason(error) + "); the version before is still served");
      return nullptr;
    }
  }

 private:
  // What went wrong, in one line: the error's detail, or else its
  // explanation (the lines a reader prints before the report), or else its
  // name.
  static std::string Reason(const kuException& error) {
    std::string reason = error.GetDetail();
    if (reason.empty()) reason = error.GetExplanation();
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '.')) reason.pop_back();
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    return reason.empty() ? error.GetName() : reason;
  }

  struct States {
    std::optional<platform::FileState> map;
    std::optional<platform::FileState> pack;
    bool operator==(const States&) const = default;
  };

  std::string fileMapPath_;
  std::string packPath_;
  platform::Mount& mount_;
  States served_;
  std::optional<States> failed_;
  std::optional<States> settling_;  // a change seen at the last look
  std::uint32_t serial_ = 1;
};

// A second mount on a mount point would hide the first, and one on a mount
// whose server is gone fails; either is refused, saying what is there and
// how to clear it.
void RefuseMountPoint(const char* mountDir) {
  const std::string dir = mountDir;
  std::string what;
  switch (platform::WhatIsMountedAt(mountDir)) {
    case platform::MountedAt::kNothing:
      return;
    case platform::MountedAt::kLiveFuse:
      what =
          "a FUSE file system (such as an archive's view) is mounted there; unmount it "
          "first with: fusermount3 -u " +
          dir;
      break;
    case platform::MountedAt::kLiveOther:
      what = "a file system is mounted there; unmount it first with: umount " + dir;
      break;
    case platform::MountedAt::kServerGone:
      what =
          "it is a FUSE mount whose server has gone (\"Transport endpoint is not "
          "connected\"); clear it with: fusermount3 -u " +
          dir;
      break;
  }
  throw kueInvalidParam(kuSite::Here(), "cannot mount at " + dir + ": " + what);
}

}  // namespace

int mountArchive(const char* fileMapPath, const char* packPath, const char* mountDir) {
  return RunAction([&] {
    std::shared_ptr<ArchiveVersion> first = LoadVersion(fileMapPath, packPath, 1);
    RefuseMountPoint(mountDir);
    if (platform::KindOf(mountDir) == platform::FileKind::kNone) {
      throw kueFileNotFound(kuSite::Here(), std::string("cannot mount at ") + mountDir +
                                                ": there is no such directory");
    }
    if (!platform::IsDirectory(mountDir)) {
      throw kueInvalidParam(kuSite::Here(),
                            std::string("cannot mount at ") + mountDir + ": it is not a directory");
    }
    if (const std::string reason = platform::MountUnavailable(); !reason.empty()) {
      throw kueInvalidParam(kuSite::Here(),
                            std::string("cannot mount at ") + mountDir + ": " + reason);
    }
    // The server leaves for the root directory when it goes to the
    // background: every path it keeps is made absolute first.
    const std::string absoluteMap = platform::AbsolutePath(fileMapPath);
    const std::string absolutePack = platform::AbsolutePath(packPath);
    const std::string absoluteDir = platform::AbsolutePath(mountDir);
    const std::uint32_t count = first->Count();
    platform::Mount mount(absoluteDir, first);
    std::printf("Mounted %s and %s at %s, read-only: %u %s; unmount with: fusermount3 -u %s\n",
                absoluteMap.c_str(), absolutePack.c_str(), absoluteDir.c_str(), count,
                count == 1 ? "file" : "files", absoluteDir.c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      throw kueWriteFile(kuSite::Here(), "cannot write to standard output; the view is unmounted");
    }
    Follower follower(absoluteMap, absolutePack, *first, mount);
    first.reset();
    mount.Detach();
    mount.Serve([&] { return follower(); }, kLookInterval);
    return 0;
  });
}
