/*
 * Builds the text forms on digest(), whichever platform file supplies it.
 */
#include "digest/sha256.hpp"

#include "digest/hex.hpp"

namespace varnel {

std::string Sha256::hex() const {
  Sha256Digest d = digest();
  return hex_encode(std::span<const std::uint8_t>(d));
}

std::string sha256_hex(std::span<const std::byte> data) {
  Sha256 h;
  h.update(data);
  return h.hex();
}

}  // namespace varnel
