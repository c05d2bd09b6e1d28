/*
 * Reads and writes unsigned fields of up to four bytes, lowest byte first, whatever the host's
 * byte order; the caller keeps at + width within the span.
 */
#pragma once
// Little-endian fields of on-disk FAT structures.

#include <cstddef>
#include <cstdint>
#include <span>

namespace varnel::fatfs {

inline std::uint32_t read_le(std::span<const std::byte> b, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

inline void write_le(std::span<std::byte> b, std::size_t at, std::uint32_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}

}  // namespace varnel::fatfs
