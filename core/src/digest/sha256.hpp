#pragma once
// SHA-256 (FIPS 180-4): a one-shot digest text and an incremental, copyable hasher.
// The platform's implementation does the work (libcrypto on Linux, CNG on Windows). Making,
// copying or finishing a hasher throws std::bad_alloc when the system has no memory for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace varnel {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::byte> data);
  void update(std::string_view data) {
    update(std::as_bytes(std::span<const char>(data.data(), data.size())));
  }
  // The digest of everything fed so far; the hasher goes on unchanged (a copy is finished).
  Sha256Digest digest() const;
  // digest() as 64 lowercase hexadecimal characters.
  std::string hex() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::span<const std::byte> data);
inline std::string sha256_hex(std::string_view data) {
  return sha256_hex(std::as_bytes(std::span<const char>(data.data(), data.size())));
}

// The digest text of a running hash: finishes a copy, so `running` goes on unchanged.
inline std::string running_digest_hex(const Sha256& running) { return running.hex(); }

}  // namespace varnel
