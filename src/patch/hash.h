#pragma once

// XXH3-128 of a run of bytes, fed piece by piece: the fingerprint a patch
// keeps of every range it reads and writes.

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace patch {

// An XXH3-128 value in its canonical byte order (the one xxhsum prints).
using Hash = std::array<unsigned char, 16>;

class Hasher {
 public:
  // Raises kueOutOfMemory when there is no room for the state.
  Hasher();
  Hasher(const Hasher& other);
  Hasher& operator=(const Hasher& other);
  ~Hasher();

  void Update(std::span<const std::byte> bytes);
  void Update(const void* data, std::size_t size) {
    Update(std::span<const std::byte>(static_cast<const std::byte*>(data), size));
  }
  // The hash of everything fed so far; feeding may go on.
  Hash Digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The hash of one run of bytes.
Hash HashOf(std::span<const std::byte> bytes);

}  // namespace patch
