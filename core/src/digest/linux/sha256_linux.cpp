// SHA-256 through libcrypto's EVP interface.
#include <openssl/evp.h>

#include <cstdlib>
#include <new>

#include "digest/sha256.hpp"

namespace varnel {

// A context that cannot be made or copied means libcrypto found no memory for it.
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  State() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) no_memory();
  }
  State(const State& o) : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr || EVP_MD_CTX_copy_ex(ctx, o.ctx) != 1) no_memory();
  }
  // Called from the constructors, where a throw means the destructor won't run, so the context is
  // freed here. EVP_MD_CTX_free accepts null.
  [[noreturn]] void no_memory() {
    EVP_MD_CTX_free(ctx);
    throw std::bad_alloc();
  }
  State& operator=(const State&) = delete;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::Sha256(const Sha256& other) : state_(std::make_unique<State>(*other.state_)) {}
Sha256& Sha256::operator=(const Sha256& other) {
  // The new state is complete before the old one is released, so a failed copy leaves this hasher
  // as it was.
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}
Sha256::~Sha256() = default;
// A moved-from hasher holds no state: it may only be assigned to or destroyed, as update() and
// digest() dereference the pointer.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> data) {
  if (data.empty()) return;
  if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) std::abort();
}

Sha256Digest Sha256::digest() const {
  // Finalising ends a context for further updates, so a copy is finished and the running one can
  // take more data.
  State copy(*state_);
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(copy.ctx, out.data(), &len) != 1 || len != out.size()) std::abort();
  return out;
}

}  // namespace varnel
