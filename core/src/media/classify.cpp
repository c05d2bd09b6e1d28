/*
 * Judges each disk in two stages: the first finds reasons to hide it, and the second, run only for
 * disks still listed, finds reasons it cannot be chosen. The high-risk mark is separate and never
 * blocks selection.
 */
#include "media/media.hpp"
#include "text/space.hpp"

namespace varnel {

namespace {
constexpr std::uint64_t kHighRiskCapacity = 256'000'000'000;  // decimal bytes
}  // namespace

bool high_risk(const Device& d) {
  // Exactly 256'000'000'000 bytes is not high risk. An unknown capacity leaves the serial number
  // to decide.
  if (d.capacity_bytes && *d.capacity_bytes > kHighRiskCapacity) return true;
  return text::is_blank_opt(d.serial);
}

MediaCandidate classify_devices(Device device, std::uint64_t min_media_bytes) {
  MediaCandidate c;
  using R = RefusalReason;
  // Disks that must never be offered at all.
  if (device.is_system) c.reasons.push_back(R::system_disk);
  if (device.bus == MediaBus::internal) c.reasons.push_back(R::internal_bus);
  else if (device.bus == MediaBus::unknown) c.reasons.push_back(R::unknown_bus);
  if (!device.whole) c.reasons.push_back(R::not_whole);
  if (device.hosts_app_data) c.reasons.push_back(R::hosts_app_data);
  // Must be settled before the next rules add reasons: a removable 16 GB card against a 29 GB
  // minimum stays listed but is not selectable.
  c.listed = c.reasons.empty();
  if (c.listed) {
    if (!device.removable) c.reasons.push_back(R::not_removable);
    if (!device.capacity_bytes) c.reasons.push_back(R::capacity_unknown);
    else if (*device.capacity_bytes < min_media_bytes) c.reasons.push_back(R::too_small);
  }
  c.selectable = c.reasons.empty();
  c.high_risk = high_risk(device);
  if (device.fingerprint) c.fingerprint_summary = summarize_fingerprint(*device.fingerprint);
  // Moved last, because the checks and the summary above still read the device.
  c.device = std::move(device);
  return c;
}

std::vector<MediaCandidate> collect_candidates(std::vector<Device> devices, std::uint64_t min_media_bytes) {
  std::vector<MediaCandidate> out;
  out.reserve(devices.size());
  for (auto& d : devices) out.push_back(classify_devices(std::move(d), min_media_bytes));
  return out;
}

std::vector<MediaCandidate> classify_media(std::vector<Device> devices, std::uint64_t min_media_bytes) {
  return collect_candidates(std::move(devices), min_media_bytes);
}

}  // namespace varnel
