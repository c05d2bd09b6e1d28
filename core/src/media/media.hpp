#pragma once
// The media list: which enumerated disks are shown, which may be chosen, and why not.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enumerate/device.hpp"

namespace varnel {

// The first five exclude a disk from the list; the last three only make a listed disk
// unselectable.
enum class RefusalReason {
  system_disk = 0,
  internal_bus = 1,
  unknown_bus = 2,
  not_whole = 3,
  hosts_app_data = 4,
  not_removable = 5,
  capacity_unknown = 6,
  too_small = 7,
};

// "system_disk", "internal_bus", ... "too_small".
std::string_view serialize_refusal_reason(RefusalReason r);

struct MediaCandidate {
  Device device;
  bool listed = false;
  bool selectable = false;
  std::vector<RefusalReason> reasons;  // in the order the rules found them
  bool high_risk = false;
  std::optional<std::string> fingerprint_summary;
  bool operator==(const MediaCandidate&) const = default;
};

// {"device":{...without os_path},"listed":…,"selectable":…,"reasons":[…],"high_risk":…,
//  "fingerprint_summary":text or null}
std::string media_candidate_to_json(const MediaCandidate& c);

// Larger than 256,000,000,000 bytes, or without a usable (non-blank) serial number.
bool high_risk(const Device& d);

// The rules for one disk against the minimum medium size; the device is moved into the candidate.
MediaCandidate classify_devices(Device device, std::uint64_t min_media_bytes);

// One candidate per device, in device order.
std::vector<MediaCandidate> collect_candidates(std::vector<Device> devices, std::uint64_t min_media_bytes);

// The media list; a minimum of 0 refuses no disk for its size. Never fails.
std::vector<MediaCandidate> classify_media(std::vector<Device> devices, std::uint64_t min_media_bytes);

// "<fs_kind>[ · 卷标 <label>][ · 已用约 <used GB, one decimal> GB]".
std::string summarize_fingerprint(const VolumeFingerprint& f);

}  // namespace varnel
