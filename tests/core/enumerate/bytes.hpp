/*
 * Builds the binary replies that the enumeration tests feed to the parsers in place of a real
 * device. The put functions write at a byte offset and grow the buffer when needed, and the
 * builders use them to lay out whole structures.
 */
#pragma once
// Building query replies byte by byte for the enumeration tests.
#include <cstdint>
#include <string>
#include <vector>

namespace varnel::testing {

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first: 0x01020304 is stored as 04 03 02 01. Bytes skipped by growing are zero.
inline void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_u64(Bytes& b, std::size_t at, std::uint64_t v) {
  put_u32(b, at, static_cast<std::uint32_t>(v));
  put_u32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void put_bytes(Bytes& b, std::size_t at, const std::string& s) {
  if (b.size() < at + s.size()) b.resize(at + s.size());
  for (std::size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<std::uint8_t>(s[i]);
}

// A STORAGE_DEVICE_DESCRIPTOR: header of 36 bytes, then each present text with its NUL.
struct DescriptorSpec {
  bool removable = false;
  std::uint32_t bus_type = 7;
  const char* vendor = nullptr;
  const char* product = nullptr;
  const char* serial = nullptr;
};
inline Bytes descriptor_bytes(const DescriptorSpec& d) {
  Bytes b(36, 0);
  put_u32(b, 0, 1);
  b[10] = d.removable ? 1 : 0;
  put_u32(b, 28, d.bus_type);
  auto add = [&](std::size_t field, const char* s) {
    if (!s) return;
    // The text goes at the current end, and its header field gets that offset; an absent text
    // leaves the field 0.
    std::size_t at = b.size();
    put_u32(b, field, static_cast<std::uint32_t>(at));
    put_bytes(b, at, std::string(s) + '\0');
  };
  add(12, d.vendor);
  add(16, d.product);
  add(24, d.serial);
  // The total size is known only after the texts are added.
  put_u32(b, 4, static_cast<std::uint32_t>(b.size()));
  return b;
}

// VOLUME_DISK_EXTENTS with the given disk numbers.
inline Bytes extents_bytes(const std::vector<std::uint32_t>& disks) {
  Bytes b(8, 0);
  put_u32(b, 0, static_cast<std::uint32_t>(disks.size()));
  for (std::size_t k = 0; k < disks.size(); ++k) {
    // Each extent takes 24 bytes after the 8-byte header: disk number at 0, start at 8, length at
    // 16. The second one therefore begins at byte 32.
    put_u32(b, 8 + 24 * k, disks[k]);
    put_u64(b, 8 + 24 * k + 8, 1048576);
    put_u64(b, 8 + 24 * k + 16, 1 << 30);
  }
  return b;
}

// The length is given because the bytes contain a zero, where a plain literal would be cut off.
inline const std::string kEfiGuid = std::string("\x28\x73\x2A\xC1\x1F\xF8\xD2\x11\xBA\x4B\x00\xA0\xC9\x3E\xC9\x3B", 16);

}  // namespace varnel::testing
