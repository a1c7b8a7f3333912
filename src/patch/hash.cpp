/*
 * Computes 128-bit XXH3 hashes over data fed in pieces or passed at once, ending both paths in the
 * canonical byte form so that the same bytes give the same Hash however they were split.
 */
#include "patch/hash.h"

#include <xxhash.h>

#include <new>

#include "kuException.h"

namespace patch {

struct Hasher::State {
  XXH3_state_t* xxh = nullptr;
  State() : xxh(XXH3_createState()) {
    if (xxh == nullptr) throw kueOutOfMemory(kuSite::Here(), "out of memory");
    // A newly created state holds no usable start values until this reset, which also selects the
    // 128-bit variant.
    XXH3_128bits_reset(xxh);
  }
  ~State() { XXH3_freeState(xxh); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

Hasher::Hasher() : state_(std::make_unique<State>()) {}

Hasher::Hasher(const Hasher& other) : state_(std::make_unique<State>()) {
  XXH3_copyState(state_->xxh, other.state_->xxh);
}

Hasher& Hasher::operator=(const Hasher& other) {
  if (this != &other) XXH3_copyState(state_->xxh, other.state_->xxh);
  return *this;
}

// Defined here because unique_ptr can delete State only where the type is complete.
Hasher::~Hasher() = default;

void Hasher::Update(std::span<const std::byte> bytes) {
  XXH3_128bits_update(state_->xxh, bytes.data(), bytes.size());
}

Hash Hasher::Digest() const {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_->xxh));
  Hash hash;
  static_assert(sizeof canonical.digest == sizeof hash);
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = canonical.digest[i];
  return hash;
}

Hash HashOf(std::span<const std::byte> bytes) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data(), bytes.size()));
  Hash hash;
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = canonical.digest[i];
  return hash;
}

}  // namespace patch
