/*
 * Builds map and pack contents in memory as byte strings and moves such strings to and from disk.
 * U32 is the base of the formats: MapBytes joins its output into headers and records, and
 * BuildPair keeps the map's offsets in step with the pack it grows. The file helpers throw when a
 * write fails or a file cannot be opened for reading, so a broken fixture stops the test early.
 */
#include "support/fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fixture {

// Least significant byte first on any host: 276 is 0x114 and gives the bytes 14 01 00 00.
Bytes U32(std::uint32_t value) {
  Bytes bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  return bytes;
}

Record Rec(std::uint32_t id, std::uint32_t offset, std::uint32_t size) {
  Record record;
  record.id = id;
  record.offset = offset;
  record.size = size;
  record.secondSize = size;
  return record;
}

// A record takes 24 bytes, so two records make a map of 8 + 48 = 56 bytes. `count` changes only
// the header, which lets a map claim more or fewer records than it holds.
Bytes MapBytes(const std::vector<Record>& records, std::uint32_t magic,
               std::optional<std::uint32_t> count, const Bytes& trailing) {
  Bytes bytes = U32(magic) + U32(count.value_or(static_cast<std::uint32_t>(records.size())));
  for (const Record& r : records) {
    bytes +=
        U32(r.first) + U32(r.size) + U32(r.secondSize) + U32(r.id) + U32(r.offset) + U32(r.last);
  }
  return bytes + trailing;
}

Pair BuildPair(const std::vector<Entry>& entries) {
  std::vector<Record> records;
  Bytes pack = U32(16) + U32(0);
  for (const Entry& entry : entries) {
    pack += Bytes(268, ' ');
    // The offset is the pack's size after the spaces and before the data. With 10 bytes in the
    // first entry, the offsets are 276 and 276 + 10 + 268 = 554.
    records.push_back(Rec(entry.id, static_cast<std::uint32_t>(pack.size()),
                          static_cast<std::uint32_t>(entry.data.size())));
    pack += entry.data;
  }
  return {MapBytes(records), pack};
}

Bytes Pattern(std::size_t size) {
  Bytes bytes(size, '\0');
  // i * 13 alone repeats every 256 bytes; i / 4093 shifts it by one every 4093 bytes. Byte 0 is 0,
  // but byte 4096 is 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 4093) & 0xFF);
  return bytes;
}

Bytes DigitsPack() { return U32(16) + U32(0) + "0123456789abcdefghij"; }

Bytes HeadlessDigitsPack() { return "no head 0123456789abcdefghij"; }

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out write errors that the stream's destructor would swallow; a failed
  // open is caught here too.
  if (!out.flush()) throw std::runtime_error("cannot write fixture " + path);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Streamed whole, not a character at a time: the fault-injection loop
  // reads files of many MiB after every run, also in the sanitized build.
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

bool Exists(const std::string& path) {
  // The link itself is examined, so a dangling symbolic link exists. A status that cannot be read
  // counts as absent.
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

void WriteSparseFile(const std::string& path, std::uint64_t length, std::uint64_t offset,
                     const Bytes& bytes) {
  WriteFile(path, {});
  std::filesystem::resize_file(path, length);
  // Opening with `in` as well as `out` keeps the length just set; `out` alone would truncate the
  // file.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write fixture " + path);
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "arkiv-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace fixture
