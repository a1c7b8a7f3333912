/*
 * Replays a recorded run in memory and hands a visitor the files that each modelled crash would
 * leave. ReadEvents parses the log and TakeInitial takes the tree as it stood before the run; both
 * meet in Replay, which ties the events to files through the device and inode text that the two
 * share. ForEachCrashState then lets Weak or Ordered choose a crash point and which event is
 * dropped or torn, or how many metadata operations persist. For each choice Replay::Build starts
 * again from the initial files, so no state depends on an earlier one.
 */
#include "safety/crash_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "support/fixture.h"

namespace crash {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBlock = 4096;

// "4f6b" gives "Ok", and "-" stands for no bytes. A single digit left at the end is dropped, and a
// pair without a hex digit, such as "zz", makes std::stoi throw.
std::string Unhex(const std::string& text) {
  if (text == "-") return "";
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// "/run/a.hf" gives "/run". A path without a slash comes back whole, since rfind then returns
// npos.
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool IsMetadata(const Event& event) {
  return event.effect == "create" || event.effect == "rename" || event.effect == "link" ||
         event.effect == "unlink";
}

// A range shared from another file (FICLONERANGE): data in the weak model,
// and in the ordered one a change of the file's block map and size that
// persists in order with the metadata operations, holding back none of the
// data written to the file before it.
bool IsClone(const Event& event) { return event.effect == "data" && event.call == "ioctl"; }

// What persists as a prefix of its order in the ordered model.
bool InLogOrder(const Event& event) { return IsMetadata(event) || IsClone(event); }

// A truncate counts as data because it too stays losable until its file is synced. A clone passes
// this test as well, so Ordered has to exclude it separately.
bool IsData(const Event& event) { return event.effect == "data" || event.effect == "truncate"; }

// The directories whose sync makes a metadata operation durable.
std::vector<std::string> DirectoriesOf(const Event& event) {
  std::vector<std::string> directories{DirectoryOf(event.path)};
  // A rename inside one directory yields one entry; between two directories it yields both, and
  // Weak then wants a sync of each.
  if (!event.to.empty() && DirectoryOf(event.to) != directories[0]) {
    directories.push_back(DirectoryOf(event.to));
  }
  return directories;
}

// The events with the file each concerns resolved to a node: a create
// makes a new one, since an inode number may be used again.
class Replay {
 public:
  Replay(const std::string& root, const std::vector<InitialFile>& initial,
         const std::vector<Event>& events)
      : root_(root), events_(events) {
    // The node that each device and inode pair means at the current point of the log; nodes are
    // indexes into initialBytes_.
    std::map<std::string, int> nodeOf;
    for (const InitialFile& file : initial) {
      const int node = static_cast<int>(initialBytes_.size());
      initialBytes_.push_back(file.bytes);
      nodeOf[file.file] = node;
      initialNames_[file.path] = node;
    }
    for (const Event& event : events_) {
      if (event.effect == "create") {
        // Overwrites any earlier node of the same inode: events already resolved keep the old
        // file, later ones get the new one. The empty string added next keeps the index valid and
        // makes the new file start empty.
        nodeOf[event.file] = static_cast<int>(initialBytes_.size());
        initialBytes_.emplace_back();
      }
      const auto found = nodeOf.find(event.file);
      // -1 marks an event whose file is not known, as for a directory sync or a printed line,
      // which carry no file.
      nodes_.push_back(found == nodeOf.end() ? -1 : found->second);
      // Stored before the counter rises, so an operation gets its own zero-based ordinal: create,
      // write, rename get 0, 1, 1, and the count ends at 2. Clones are counted too.
      ordinal_.push_back(metadataCount_);
      if (InLogOrder(event)) ++metadataCount_;
      linesBefore_.push_back(lines_);
      if (event.effect == "line") ++lines_;
    }
    // One entry more than there are events, so that Build can look up a crash after the last call.
    linesBefore_.push_back(lines_);
  }

  std::size_t Size() const { return events_.size(); }
  const Event& At(std::size_t i) const { return events_[i]; }
  int Node(std::size_t i) const { return nodes_[i]; }
  int Ordinal(std::size_t i) const { return ordinal_[i]; }

  // Whether a sync of the file of event `i` follows it before `crash`.
  bool FileSyncedAfter(std::size_t i, std::size_t crash) const {
    // The event at index `crash` has not happened yet, so it cannot help. Only "sync" counts; a
    // "writeback" makes nothing durable here.
    for (std::size_t j = i + 1; j < crash; ++j) {
      if (events_[j].effect == "sync" && nodes_[j] == nodes_[i]) return true;
    }
    return false;
  }

  bool DirectorySyncedAfter(std::size_t i, const std::string& directory, std::size_t crash) const {
    for (std::size_t j = i + 1; j < crash; ++j) {
      if (events_[j].effect == "dirsync" && events_[j].path == directory) return true;
    }
    return false;
  }

  // The state after the first `crash` events, without event `lost`, with
  // event `torn` cut at its first block boundary, and with only the
  // metadata operations of ordinal below `metadataCut`.
  CrashState Build(std::size_t crash, std::size_t lost, std::size_t torn, int metadataCut,
                   const std::string& how) const {
    std::vector<std::string> bytes = initialBytes_;
    // Names point to nodes, not to bytes, so a rename leaves the content alone and two linked
    // names show the same data.
    std::map<std::string, int> names = initialNames_;
    for (std::size_t i = 0; i < crash; ++i) {
      const Event& event = events_[i];
      const int node = nodes_[i];
      if (i == lost) continue;
      // Drops clones past the cut as well. Weak passes INT32_MAX, which keeps them all.
      if (InLogOrder(event) && ordinal_[i] >= metadataCut) continue;
      if (event.effect == "create") {
        names[event.path] = node;
      } else if (event.effect == "rename") {
        // Erasing does nothing if the create was the lost event; the file then still appears under
        // its new name. A file that already had the target name is replaced.
        names.erase(event.path);
        names[event.to] = node;
      } else if (event.effect == "link") {
        names[event.to] = node;
      } else if (event.effect == "unlink") {
        names.erase(event.path);
      } else if (node >= 0 && event.effect == "truncate") {
        bytes[static_cast<std::size_t>(node)].resize(event.size);
      } else if (node >= 0 && event.effect == "data") {
        std::string data = event.bytes;
        if (i == torn) data.resize(TornLength(event));
        std::string& content = bytes[static_cast<std::size_t>(node)];
        // A write past the end fills the gap with zero bytes. If a write of 4,096 bytes at 0 is
        // lost and 10 bytes at 4096 are kept, the file is 4,096 zeros and then those 10 bytes.
        if (content.size() < event.offset + data.size()) {
          content.resize(event.offset + data.size());
        }
        std::copy(data.begin(), data.end(), content.begin() + static_cast<long>(event.offset));
      }
    }
    CrashState state;
    for (const auto& [path, node] : names) {
      const std::string name =
          path.rfind(root_ + "/", 0) == 0 ? path.substr(root_.size() + 1) : path;
      // A renamed or linked file that was neither there at the start nor created in the run has no
      // known content, so "?" stands in for it.
      state.files[name] = node >= 0 ? bytes[static_cast<std::size_t>(node)] : "?";
    }
    // Depends on the crash point alone: a printed line is never lost, whatever happens to the
    // files.
    state.linesPrinted = linesBefore_[crash];
    state.how = how;
    return state;
  }

  // How much of a write a tear keeps: up to the first block boundary after
  // its start; the whole of a write that crosses none.
  static std::size_t TornLength(const Event& event) {
    // For 6,000 bytes at offset 5000 the boundary is 8192 and the end 11000, so 3,192 bytes are
    // kept. For 4,096 bytes at offset 0 boundary and end are equal and the full length is
    // returned, which callers take to mean that the write cannot tear.
    const std::uint64_t boundary = (event.offset / kBlock + 1) * kBlock;
    const std::uint64_t end = event.offset + event.bytes.size();
    return static_cast<std::size_t>(boundary < end ? boundary - event.offset : event.bytes.size());
  }

  std::string Describe(std::size_t i) const {
    const Event& event = events_[i];
    std::string text = "call " + std::to_string(i + 1) + " (" + event.call + " " + event.effect;
    if (!event.path.empty()) text.append(" ").append(Relative(event.path));
    if (!event.to.empty()) text.append(" -> ").append(Relative(event.to));
    if (event.effect == "data") {
      text += " of " + std::to_string(event.bytes.size()) + " bytes at " +
              std::to_string(event.offset) + " of " + NameOf(i);
    }
    if (event.effect == "sync" || event.effect == "truncate") text.append(" of ").append(NameOf(i));
    return text.append(")");
  }

 private:
  std::string Relative(const std::string& path) const {
    return path.rfind(root_ + "/", 0) == 0 ? path.substr(root_.size() + 1) : path;
  }

  // The name the file of event `i` was created under, for messages.
  std::string NameOf(std::size_t i) const {
    for (std::size_t j = 0; j < events_.size(); ++j) {
      if (events_[j].effect == "create" && nodes_[j] == nodes_[i]) return Relative(events_[j].path);
    }
    // Files from before the run have no create event, so their starting path is used.
    for (const auto& [path, node] : initialNames_) {
      if (node == nodes_[i]) return Relative(path);
    }
    return "a file";
  }

  std::string root_;
  // Held by reference: the caller's vector must outlive the Replay.
  const std::vector<Event>& events_;
  // One entry for each node, including the files created during the run, which are empty here.
  std::vector<std::string> initialBytes_;
  std::map<std::string, int> initialNames_;
  std::vector<int> nodes_;
  std::vector<int> ordinal_;  // metadata operations before each event
  int metadataCount_ = 0;
  std::vector<std::size_t> linesBefore_;
  std::size_t lines_ = 0;
};

// Equals no event index, so passing it to Build as `lost` or `torn` drops or tears nothing.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// `crash` is the number of calls completed, hence the last one done is at `crash - 1`.
std::string CrashPoint(const Replay& replay, std::size_t crash) {
  return crash == 0
             ? "crash before the first call"
             : "crash after " + replay.Describe(crash - 1) + " of " + std::to_string(replay.Size());
}

void Weak(const Replay& replay, const std::function<void(const CrashState&)>& visit) {
  for (std::size_t crash = 0; crash <= replay.Size(); ++crash) {
    const std::string point = CrashPoint(replay, crash);
    visit(replay.Build(crash, kNone, kNone, INT32_MAX, point));
    for (std::size_t i = 0; i < crash; ++i) {
      const Event& event = replay.At(i);
      // Stays false for syncs, attribute changes, writebacks and printed lines, as leaving those
      // out would change no file.
      bool mayBeLost = false;
      if (IsData(event)) {
        mayBeLost = !replay.FileSyncedAfter(i, crash);
      } else if (IsMetadata(event)) {
        const std::vector<std::string> directories = DirectoriesOf(event);
        // One unsynced directory is enough: a rename from maps/ to packs/ with only maps/ synced
        // may still be missing, and then it is missing as a whole.
        mayBeLost = std::any_of(directories.begin(), directories.end(), [&](const auto& d) {
          return !replay.DirectorySyncedAfter(i, d, crash);
        });
      }
      if (!mayBeLost) continue;
      visit(replay.Build(crash, i, kNone, INT32_MAX, point + ", " + replay.Describe(i) + " lost"));
      // A truncate carries no bytes to tear, and a write within one block would only repeat the
      // state where everything persisted.
      if (event.effect == "data" && Replay::TornLength(event) < event.bytes.size()) {
        visit(
            replay.Build(crash, kNone, i, INT32_MAX, point + ", " + replay.Describe(i) + " torn"));
      }
    }
  }
}

void Ordered(const Replay& replay, const std::function<void(const CrashState&)>& visit) {
  for (std::size_t crash = 0; crash <= replay.Size(); ++crash) {
    const std::string point = CrashPoint(replay, crash);
    // The metadata operations that the syncs before the crash made durable.
    int durable = 0;
    // Operations issued before the crash, the longest prefix that can have persisted; `durable` is
    // the shortest.
    int count = 0;
    for (std::size_t j = 0; j < crash; ++j) {
      const Event& event = replay.At(j);
      if (InLogOrder(event)) ++count;
      for (std::size_t m = 0; m < j; ++m) {
        const Event& earlier = replay.At(m);
        if (!InLogOrder(earlier)) continue;
        // A directory sync covers an earlier operation if either of its names lies in that
        // directory; a file sync covers those on the same node, clones included.
        const bool covered = (event.effect == "dirsync" &&
                              (DirectoryOf(earlier.path) == event.path ||
                               (!earlier.to.empty() && DirectoryOf(earlier.to) == event.path))) ||
                             (event.effect == "sync" && replay.Node(m) == replay.Node(j));
        // Turns an ordinal into a prefix length: covering ordinal 2 makes the first 3 operations
        // durable, even those on other files. The maximum keeps a later sync that covers less from
        // lowering it.
        if (covered) durable = std::max(durable, replay.Ordinal(m) + 1);
      }
    }
    // With three operations, the first of them synced, the cuts are 1, 2 and 3.
    for (int cut = durable; cut <= count; ++cut) {
      const std::string prefix = cut == count
                                     ? point
                                     : point + ", only the first " + std::to_string(cut) + " of " +
                                           std::to_string(count) + " metadata operations persisted";
      visit(replay.Build(crash, kNone, kNone, cut, prefix));
      for (std::size_t i = 0; i < crash; ++i) {
        const Event& event = replay.At(i);
        // A clone is lost only through the cut, never by itself, because it persists in order with
        // the metadata.
        if (!IsData(event) || IsClone(event) || replay.FileSyncedAfter(i, crash)) continue;
        // Held by a later metadata operation on the same file that persisted;
        // a clone holds nothing back.
        bool held = false;
        // Take a file that is written and then renamed. With a cut that includes the rename, the
        // write must be there; with a shorter cut it may be lost or torn. The create comes before
        // the write and so does not hold it.
        for (std::size_t m = i + 1; m < crash && !held; ++m) {
          held = IsMetadata(replay.At(m)) && replay.Node(m) == replay.Node(i) &&
                 replay.Ordinal(m) < cut;
        }
        if (held) continue;
        visit(replay.Build(crash, i, kNone, cut, prefix + ", " + replay.Describe(i) + " lost"));
        if (event.effect == "data" && Replay::TornLength(event) < event.bytes.size()) {
          visit(replay.Build(crash, kNone, i, cut, prefix + ", " + replay.Describe(i) + " torn"));
        }
      }
    }
  }
}

}  // namespace

std::vector<Event> ReadEvents(const std::string& log) {
  std::vector<Event> events;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    Event event;
    words >> event.call >> event.effect;
    const std::string& effect = event.effect;
    if (effect == "create") {
      words >> event.file >> event.path;
    } else if (effect == "truncate") {
      words >> event.file >> event.size;
    } else if (effect == "data") {
      std::string hex;
      words >> event.file >> event.offset >> hex;
      // The "-" for an empty write keeps the field present, so that the check for short lines
      // below does not fire.
      event.bytes = Unhex(hex);
    } else if (effect == "sync" || effect == "writeback" || effect == "attr") {
      // These are kept even where they change no content, since each is also a crash point and
      // counts in the call numbers of the messages.
      words >> event.file;
    } else if (effect == "dirsync") {
      words >> event.path;
    } else if (effect == "rename" || effect == "link") {
      words >> event.path >> event.to >> event.file;
    } else if (effect == "unlink") {
      words >> event.path >> event.file;
    } else if (effect == "line") {
      std::string hex;
      words >> hex;
      event.bytes = Unhex(hex);
    } else {
      // ADD_FAILURE does not stop the test, so the remaining lines are still read, without this
      // one.
      ADD_FAILURE() << "the recorder wrote a line the replay cannot read: " << line;
      continue;
    }
    // The event is still added, with whatever fields were read.
    if (words.fail()) ADD_FAILURE() << "a recorded call is short: " << line;
    events.push_back(event);
  }
  return events;
}

// Must run before the recorded command, since both the content and the inode numbers have to be
// the starting ones.
std::vector<InitialFile> TakeInitial(const std::string& root) {
  std::vector<InitialFile> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows symbolic links, so a link to a regular file needs the second check
    // to be left out.
    if (!item.is_regular_file() || item.is_symlink()) continue;
    struct stat info {};
    const std::string path = item.path().string();
    if (::stat(path.c_str(), &info) != 0) continue;
    // The identity has to be spelled as in the log; otherwise Replay finds no node for the events
    // on this file.
    files.push_back({path, std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino),
                     fixture::ReadFile(path)});
  }
  return files;
}

// `visit` gets a temporary, so it must copy what it wants to keep. The same files can come more
// than once, with a different `how`; without events there is a single state, the initial files.
void ForEachCrashState(const std::string& root, const std::vector<InitialFile>& initial,
                       const std::vector<Event>& events, Model model,
                       const std::function<void(const CrashState&)>& visit) {
  const Replay replay(root, initial, events);
  if (model == Model::kWeak) {
    Weak(replay, visit);
  } else {
    Ordered(replay, visit);
  }
}

}  // namespace crash
