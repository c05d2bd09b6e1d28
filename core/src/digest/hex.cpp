/*
 * Turns bytes into text by looking up each half-byte in a digit table.
 */
#include "digest/hex.hpp"

namespace varnel {

std::string hex_encode(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  std::size_t i = 0;
  for (std::byte b : bytes) {
    auto v = static_cast<unsigned>(b);
    // For 0xa7 the high half is 10, giving 'a', and the low half gives '7'.
    out[i++] = kDigits[v >> 4];
    out[i++] = kDigits[v & 0x0f];
  }
  return out;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) { return hex_encode(std::as_bytes(bytes)); }

}  // namespace varnel
