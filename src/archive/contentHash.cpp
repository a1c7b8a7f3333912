#include "archive/contentHash.h"

#include <new>

#include "xxhashApi.h"

// The library's own state, made and freed by the library, so its layout
// may change between versions of it.
struct ContentHash::State {
  State() : xxh(XXH3_createState()) {
    if (xxh == nullptr) throw std::bad_alloc();
  }
  ~State() { XXH3_freeState(xxh); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  XXH3_state_t* xxh;
};

namespace {

ContentHash::Digest FromHash(XXH128_hash_t hash) { return {hash.high64, hash.low64}; }

}  // namespace

std::string ContentHash::Digest::Hex() const {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH128_hash_t{low, high});
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(2 * sizeof canonical.digest, '0');
  for (std::size_t i = 0; i < sizeof canonical.digest; ++i) {
    hex[2 * i] = kDigits[canonical.digest[i] >> 4];
    hex[2 * i + 1] = kDigits[canonical.digest[i] & 0x0f];
  }
  return hex;
}

ContentHash::Digest ContentHash::Of(const void* data, std::size_t size) {
  return FromHash(XXH3_128bits(data, size));
}

ContentHash::ContentHash() : state_(new State) { Reset(); }

ContentHash::ContentHash(const ContentHash& other) : state_(new State) {
  XXH3_copyState(state_->xxh, other.state_->xxh);
}

ContentHash& ContentHash::operator=(const ContentHash& other) {
  if (this != &other) XXH3_copyState(state_->xxh, other.state_->xxh);
  return *this;
}

ContentHash::~ContentHash() = default;

void ContentHash::Update(const void* data, std::size_t size) {
  // Fails only for a null input with a length, which no caller hands over.
  (void)XXH3_128bits_update(state_->xxh, data, size);
}

ContentHash::Digest ContentHash::Final() const {
  return FromHash(XXH3_128bits_digest(state_->xxh));
}

void ContentHash::Reset() { (void)XXH3_128bits_reset(state_->xxh); }
