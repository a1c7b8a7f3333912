#include "archive/entryData.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "archive/readPair.h"
#include "platform/copy.h"
#include "platform/failure.h"
#include "platform/replace.h"

namespace {

void CopyInto(platform::ReadAhead& pack, std::uint64_t offset, std::uint64_t size,
              platform::File& target, kuSite where) {
  platform::BufferedWriter writer(target);
  platform::CopyData(pack, offset, size, writer, where);
  writer.Flush(where);
}

}  // namespace

SourceFiles::SourceFiles(std::initializer_list<Named> files) {
  sources_.reserve(files.size());
  for (const Named& file : files) {
    std::optional<platform::FileIdentity> identity;
    if (platform::KindOf(file.path) == platform::FileKind::kRegular) {
      identity = platform::IdentityOf(file.path);
    }
    sources_.push_back({file.path, file.what, identity, std::nullopt});
  }
}

void SourceFiles::Raise(const char* destination, const Source& source, kuSite where) const {
  throw kuExplained(
      kueInvalidParam(
          where, platform::Joined({"cannot write ", destination, ": it is the ", source.what, " ",
                                   source.path, ", which is being read"})),
      "%s is the %s %s, which is being read: name another destination.\n", destination, source.what,
      source.path);
}

void SourceFiles::Refuse(const char* destination, const platform::FileIdentity& identity,
                         kuSite where) const {
  for (const Source& source : sources_) {
    if (source.identity == identity) Raise(destination, source, where);
  }
}

bool SourceFiles::AnyIn(const char* directory) {
  const std::optional<platform::FileIdentity> identity = platform::IdentityOf(directory);
  if (!identity) return false;
  directory_ = *identity;
  bool any = false;
  for (Source& source : sources_) {
    if (!source.identity) continue;
    source.location = platform::LocationOf(source.path);
    any = any || (source.location && source.location->directory == directory_);
  }
  return any;
}

void SourceFiles::RefuseName(std::string_view fileName, const std::string& path,
                             kuSite where) const {
  for (const Source& source : sources_) {
    if (source.location && source.location->Is(directory_, fileName)) {
      Raise(path.c_str(), source, where);
    }
  }
}

void WriteEntryData(const SourceFiles& sources, platform::ReadAhead& packData, std::uint64_t offset,
                    std::uint64_t size, const char* path, platform::File::Links links,
                    kuSite where) {
  platform::File& pack = packData.Source();
  // A small range is read before anything else: that tells whether the pack
  // holds it, and leaves its bytes ready, so many small entries cost no
  // call beyond opening, writing and closing their files. A large one is
  // measured against the pack.
  const bool inside = size <= platform::kBufferedCopyLimit
                          ? size == 0 || packData.Fetch(offset, static_cast<std::size_t>(size))
                          : InsidePack(pack, offset, size);
  if (!inside) throw kueReadFile(where, pack.ReadFailure(offset, size));

  // A new file cannot be a source, and is listed for removal as it is
  // created. Only a name that exists already is looked at, before anything
  // of it is dropped, to see whether it is one.
  platform::RemovedOnInterrupt unfinished;
  platform::File::Output output = platform::File::OpenOutput(path, links, where, &unfinished);
  platform::File& target = output.file;
  if (output.existed) {
    sources.Refuse(path, output.identity, where);
    // A descriptor this process holds is written where it stands.
    if (!output.held) {
      // A name made inside a directory is a regular file of its own here:
      // what it held is dropped, so what a cut leaves would be part of an
      // entry.
      if (links == platform::File::Links::kReplace) unfinished.List(path);
      target.Truncate(where);
    }
  }
  CopyInto(packData, offset, size, target, where);
  target.Close(where);
  unfinished.Unlist();
}

void WriteEntryData(const SourceFiles& sources, platform::File& pack, std::uint64_t offset,
                    std::uint64_t size, const char* path, platform::File::Links links,
                    kuSite where) {
  platform::ReadAhead packData(pack, 0);
  WriteEntryData(sources, packData, offset, size, path, links, where);
}

void SetEntryFileName(std::string& name, std::string_view directory, std::string_view prefix,
                      std::uint32_t id) {
  char digits[std::numeric_limits<std::uint32_t>::digits10 + 1];
  name.assign(directory).append(prefix);
  name.append(digits, std::to_chars(digits, digits + sizeof digits, id).ptr);
  name += ".dat";
}
