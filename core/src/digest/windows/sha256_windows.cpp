// SHA-256 through CNG (BCrypt).
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <limits>
#include <new>

#include "digest/sha256.hpp"

namespace varnel {

namespace {
// The provider is opened once, on first use, and shared by all hash objects; initialisation of a
// function-local static is thread-safe. The handle is kept for the life of the process.
BCRYPT_ALG_HANDLE sha256_provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) std::abort();
    return h;
  }();
  return alg;
}
}  // namespace

// A hash object that cannot be made or duplicated means CNG found no memory for it.
struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  State() {
    // Passing no object buffer leaves CNG to allocate the hash object itself, which
    // BCryptDestroyHash later frees.
    if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0))) throw std::bad_alloc();
  }
  State(const State& o) {
    if (!BCRYPT_SUCCESS(BCryptDuplicateHash(o.hash, &hash, nullptr, 0, 0))) throw std::bad_alloc();
  }
  State& operator=(const State&) = delete;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::Sha256(const Sha256& other) : state_(std::make_unique<State>(*other.state_)) {}
Sha256& Sha256::operator=(const Sha256& other) {
  // Builds the copy before dropping the old state, so a throw changes nothing.
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> data) {
  // CNG takes a 32-bit length, so longer data goes in pieces: 5,368,709,120 bytes are hashed as
  // 4,294,967,295 and then 1,073,741,825.
  constexpr std::size_t kMaxChunk = std::numeric_limits<ULONG>::max();
  while (!data.empty()) {
    std::size_t n = data.size() < kMaxChunk ? data.size() : kMaxChunk;
    // The cast only satisfies the non-const parameter; BCryptHashData reads the input and doesn't
    // write to it.
    auto* p = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data()));
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, p, static_cast<ULONG>(n), 0))) std::abort();
    data = data.subspan(n);
  }
}

Sha256Digest Sha256::digest() const {
  // A finished CNG hash object can't take more data, so the duplicate is finished and destroyed on
  // return.
  State copy(*state_);
  Sha256Digest out{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(copy.hash, out.data(), static_cast<ULONG>(out.size()), 0))) std::abort();
  return out;
}

}  // namespace varnel
