#pragma once
// Reading the byte replies of the disk and volume control queries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace varnel {

// Control codes and the output buffer sizes the enumeration asks with.
namespace ioctl {
inline constexpr std::uint32_t storage_query_property = 0x2D1400;
inline constexpr std::uint32_t disk_get_length_info = 0x7405C;
inline constexpr std::uint32_t disk_get_drive_geometry_ex = 0x700A0;
inline constexpr std::uint32_t disk_get_drive_layout_ex = 0x70050;
inline constexpr std::uint32_t volume_get_volume_disk_extents = 0x560000;
inline constexpr std::uint32_t storage_get_device_number = 0x2D1080;

inline constexpr std::size_t storage_query_size = 1024;
inline constexpr std::size_t length_info_size = 8;
inline constexpr std::size_t geometry_ex_size = 256;
inline constexpr std::size_t layout_size = 8192;
inline constexpr std::size_t extents_size = 1024;
inline constexpr std::size_t device_number_size = 12;
}  // namespace ioctl

// VOLUME_DISK_EXTENTS: the disk number of each extent (24 bytes each from byte 8), in order,
// as many as the reply holds; repeats kept. Empty for a reply shorter than 8 bytes.
std::vector<std::uint32_t> parse_disk_extents(std::span<const std::uint8_t> reply, std::size_t length);

// The system-partition test on a DRIVE_LAYOUT_INFORMATION_EX reply: at least 56 bytes, GPT
// style, a non-zero count; then for k below the count the 16 bytes at 88 + 112 k (while
// 104 + 112 k is within the reply) are compared with the EFI System Partition type GUID.
// These offsets are not those of the documented layout, so a real EFI System Partition is not
// found by it; the rule is kept as it stands because removable media carrying an EFI partition
// must stay writable.
bool layout_has_efi_system_partition(std::span<const std::uint8_t> reply, std::size_t length);

// GET_LENGTH_INFO: the length (0 included) when the reply holds 8 bytes.
std::optional<std::uint64_t> capacity_from_length_info(std::span<const std::uint8_t> reply, std::size_t length);
// STORAGE_DEVICE_NUMBER: DeviceNumber at byte 4 when the reply holds 12 bytes and its DeviceType
// (byte 0) is FILE_DEVICE_DISK (7).
std::optional<std::uint32_t> device_number_from_reply(std::span<const std::uint8_t> reply, std::size_t length);
// DISK_GEOMETRY_EX: DiskSize at byte 24 when the reply holds 32 bytes and it is not 0.
std::optional<std::uint64_t> capacity_from_geometry_ex(std::span<const std::uint8_t> reply, std::size_t length);

}  // namespace varnel
