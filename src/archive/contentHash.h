#pragma once

// The fingerprint of an entry's data: XXH3-128, fed piece by piece.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ContentHash {
 public:
  // The 128-bit digest, high half first, as the canonical form orders it.
  struct Digest {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const Digest&) const = default;
    // 32 lowercase hex digits, most significant first: the canonical form,
    // as other XXH3-128 tools print it.
    std::string Hex() const;
  };

  // The digest of `size` bytes at `data`, in one go.
  static Digest Of(const void* data, std::size_t size);

  // Starts a digest of nothing; raises std::bad_alloc when its state cannot
  // be had.
  ContentHash();
  ~ContentHash();
  // A copy goes on from the bytes fed so far, apart from the original (a
  // caller can try bytes on a copy and keep it only if they belong).
  ContentHash(const ContentHash& other);
  ContentHash& operator=(const ContentHash& other);

  // Feeds the next `size` bytes.
  void Update(const void* data, std::size_t size);
  // The digest of every byte fed since construction or the last Reset();
  // more bytes may follow.
  Digest Final() const;
  // Starts over with nothing fed.
  void Reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
