/*
 * Reads fields at fixed offsets out of the byte replies to the disk queries. The stated length is
 * first limited to the bytes the span really holds, and a reply too short for its fixed fields
 * gives an empty, false or absent result instead of a partial one.
 */
#include "enumerate/replies.hpp"

#include <algorithm>
#include <array>

#include "enumerate/le_bytes.hpp"

namespace varnel {

namespace {
constexpr std::array<std::uint8_t, 16> kEfiSystemPartitionType = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                                                  0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
constexpr std::uint32_t kPartitionStyleGpt = 1;
}  // namespace

std::vector<std::uint32_t> parse_disk_extents(std::span<const std::uint8_t> reply, std::size_t length) {
  length = std::min(length, reply.size());
  std::vector<std::uint32_t> disks;
  if (length < 8) return disks;
  std::uint32_t count = le_u32(reply, 0);
  for (std::uint64_t k = 0; k < count; ++k) {
    // Extents are 24 bytes each from offset 8, with the disk number first: the second is read at
    // 32 and needs a length of 36. A count larger than the reply can hold stops at its end, and
    // 64-bit arithmetic keeps the offset from wrapping.
    std::uint64_t at = 8 + 24 * k;
    if (length < at + 4) break;
    disks.push_back(le_u32(reply, static_cast<std::size_t>(at)));
  }
  return disks;
}

bool layout_has_efi_system_partition(std::span<const std::uint8_t> reply, std::size_t length) {
  length = std::min(length, reply.size());
  if (length < 56) return false;
  if (le_u32(reply, 0) != kPartitionStyleGpt) return false;
  std::uint32_t count = le_u32(reply, 4);
  for (std::uint64_t k = 0; k < count; ++k) {
    std::uint64_t end = 104 + 112 * k;
    if (end > length) break;
    auto at = reply.begin() + static_cast<std::ptrdiff_t>(88 + 112 * k);
    if (std::equal(kEfiSystemPartitionType.begin(), kEfiSystemPartitionType.end(), at)) return true;
  }
  return false;
}

std::optional<std::uint64_t> capacity_from_length_info(std::span<const std::uint8_t> reply, std::size_t length) {
  if (std::min(length, reply.size()) < 8) return std::nullopt;
  return le_u64(reply, 0);
}

std::optional<std::uint32_t> device_number_from_reply(std::span<const std::uint8_t> reply, std::size_t length) {
  constexpr std::uint32_t kFileDeviceDisk = 7;
  // Windows numbers devices separately for each type, so the number of an optical drive, for
  // example, must not be taken for a disk number.
  if (std::min(length, reply.size()) < 12 || le_u32(reply, 0) != kFileDeviceDisk) return std::nullopt;
  return le_u32(reply, 4);
}

std::optional<std::uint64_t> capacity_from_geometry_ex(std::span<const std::uint8_t> reply, std::size_t length) {
  if (std::min(length, reply.size()) < 32) return std::nullopt;
  std::uint64_t size = le_u64(reply, 24);
  // A size of zero counts as unknown here.
  if (size == 0) return std::nullopt;
  return size;
}

}  // namespace varnel
