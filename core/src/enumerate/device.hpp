#pragma once
// One physical disk as the enumeration reports it, and its bus.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/read.hpp"

namespace varnel {

enum class MediaBus { usb = 0, sd_reader = 1, thunderbolt = 2, internal = 3, unknown = 4 };

// "usb", "sd_reader", "thunderbolt", "internal", "unknown".
std::string_view serialize_media_bus(MediaBus bus);
// Reads a bus text (or {"name": null}) with the reader's messages.
json::ReadResult<MediaBus> read_media_bus(const json::Value& v);
// "Usb", "SdReader", "Thunderbolt", "Internal", "Unknown" (the helper's identity message).
std::string_view media_bus_display(MediaBus bus);

struct VolumeFingerprint {
  std::string fs_kind;
  std::optional<std::string> volume_label;
  std::optional<std::uint64_t> used_bytes;
  bool operator==(const VolumeFingerprint&) const = default;
};

struct Device {
  std::string position_id;  // "PhysicalDrive<N>"
  std::string os_path;      // never written to JSON
  // Linux: the disk's device number ("major:minor") as the enumeration read it, so that what is
  // opened later can be shown to be this very disk. Empty on Windows. Never written to JSON.
  std::string device_number;
  std::string model;
  std::optional<std::string> serial;
  std::optional<std::uint64_t> capacity_bytes;
  MediaBus bus = MediaBus::unknown;
  bool removable = false;
  bool is_system = false;
  bool whole = true;
  bool hosts_app_data = false;
  std::optional<VolumeFingerprint> fingerprint;
  bool operator==(const Device&) const = default;
};

std::string fingerprint_to_json(const VolumeFingerprint& f);
// {"position_id",...,"fingerprint"} without os_path.
std::string device_to_json(const Device& d);

}  // namespace varnel
