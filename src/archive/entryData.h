#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuException.h"
#include "platform/copy.h"
#include "platform/file.h"

// The archive files that a run reads (file maps and pack files). None of
// the files it writes may be one of them: an entry written over its own
// pack or map would destroy the archive, so a user who names one has made a
// mistake. Their identities are taken once, when the object is made; a file
// that is not a regular file (a device) holds nothing to lose and is left
// out.
class SourceFiles {
 public:
  struct Named {
    const char* path;
    const char* what;  // "file map", "pack file"
  };
  explicit SourceFiles(std::initializer_list<Named> files);

  // Raises kueInvalidParam, after a line naming both, when `destination`,
  // an existing file whose identity is `identity`, is one of them.
  void Refuse(const char* destination, const platform::FileIdentity& identity,
              kuSite where = kuSite::Here()) const;

  // For a run that makes names inside `directory`: whether one of the files
  // lies there (its last links followed). When none does, no name made
  // there can be one, and RefuseName() needs no asking.
  bool AnyIn(const char* directory);
  // After AnyIn() answered true: raises as Refuse() does when `fileName`,
  // made inside that directory as `path`, is where one of the files lies.
  void RefuseName(std::string_view fileName, const std::string& path,
                  kuSite where = kuSite::Here()) const;

 private:
  struct Source {
    const char* path;
    const char* what;
    std::optional<platform::FileIdentity> identity;
    std::optional<platform::NameLocation> location;  // found by AnyIn()
  };
  [[noreturn]] void Raise(const char* destination, const Source& source, kuSite where) const;

  std::vector<Source> sources_;
  platform::FileIdentity directory_;  // AnyIn()'s
};

// Writes `size` bytes of `pack`, starting at `offset`, into the file at
// `path`: created, or truncated when it exists, and closed (checked) before
// this returns. Memory stays bounded whatever the size. `links` tells what
// happens to a link at `path` (platform::File::OpenOutput): a destination
// the user named is written through it, a name made inside a destination
// directory never is. A name of a descriptor that the process holds
// (/dev/stdout) is written through it where it stands, never truncated.
//
// The range is checked against the pack before `path` is touched: data that
// does not lie wholly inside the pack raises kueReadFile and leaves any file
// at `path` as it was. A size of 0 needs no data, wherever its offset points.
// A destination that cannot be opened, written or closed raises kueWriteFile
// and keeps what was written. A destination that is one of `sources`
// raises kueInvalidParam, explained, with nothing written.
//
// Should the process be interrupted while it writes, the file is removed
// (platform::RemovedOnInterrupt) when this run created it or made its name
// inside a directory (Links::kReplace): no file cut short stays under the
// name of a whole one. A file the user named that existed already stays.
//
// Errors name the caller's statement.
void WriteEntryData(const SourceFiles& sources, platform::File& pack, std::uint64_t offset,
                    std::uint64_t size, const char* path, platform::File::Links links,
                    kuSite where = kuSite::Here());
// The same, from a pack read ahead: entries taken in pack order come out of
// one read of many, and a small entry costs opening, one write and closing
// its file (with a look at which file it is when the name exists).
void WriteEntryData(const SourceFiles& sources, platform::ReadAhead& pack, std::uint64_t offset,
                    std::uint64_t size, const char* path, platform::File::Links links,
                    kuSite where = kuSite::Here());

// Sets `name` to the file an entry is written to: `directory` (a path that
// ends in its separator), `prefix`, the entry's ID and ".dat". The string
// keeps its room, so a loop over many entries builds every name in place.
void SetEntryFileName(std::string& name, std::string_view directory, std::string_view prefix,
                      std::uint32_t id);
