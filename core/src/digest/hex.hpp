#pragma once
// Bytes as lowercase hexadecimal text, two characters a byte, high half first.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varnel {

std::string hex_encode(std::span<const std::byte> bytes);
std::string hex_encode(std::span<const std::uint8_t> bytes);
inline std::string hex_encode(std::string_view bytes) {
  return hex_encode(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
}

}  // namespace varnel
