#pragma once
// What a disk says about itself: the storage device descriptor and the bus it hangs on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "enumerate/device.hpp"

namespace varnel {

struct StorageDescriptorInfo {
  std::string model;  // never empty
  std::optional<std::string> serial;
  std::uint32_t bus_type = 0;  // STORAGE_BUS_TYPE
  bool removable = false;
  bool operator==(const StorageDescriptorInfo&) const = default;
};

// Reads a STORAGE_DEVICE_DESCRIPTOR reply of `length` bytes (capped at the buffer's size);
// nothing when it is 35 bytes or shorter.
std::optional<StorageDescriptorInfo> parse_storage_descriptor(std::span<const std::uint8_t> reply,
                                                              std::size_t length);

// The NUL-ended text at `offset` of the reply, decoded (invalid UTF-8 becomes U+FFFD) and
// trimmed; nothing for offset 0, an offset at or past the end, a text without a NUL inside the
// reply, or an empty result.
std::optional<std::string> descriptor_text(std::span<const std::uint8_t> reply, std::size_t length,
                                           std::uint32_t offset);

// "vendor product", the one that is present, or "Unknown Media".
std::string compose_model(const std::optional<std::string>& vendor, const std::optional<std::string>& product);

// The bus table: 7 usb; 12 and 13 sd_reader; 0, 14 and 15 unknown; any other type internal on
// non-removable media and unknown on removable media.
MediaBus bus_from_type(std::uint32_t bus_type, bool removable);

// STORAGE_BUS_TYPE values the enumeration names.
namespace bus_type {
inline constexpr std::uint32_t unknown = 0, scsi = 1, ata = 3, raid = 8, usb = 7, sata = 11, sd = 12, mmc = 13,
                               virtual_bus = 14, file_backed_virtual = 15, nvme = 17;
}

}  // namespace varnel
