#pragma once
// Little-endian numbers inside the byte replies of the disk queries (caller checks the bounds).

#include <cstddef>
#include <cstdint>
#include <span>

namespace varnel {

inline std::uint32_t le_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline std::uint64_t le_u64(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint64_t>(le_u32(b, at)) | static_cast<std::uint64_t>(le_u32(b, at + 4)) << 32;
}

}  // namespace varnel
