/*
 * Builds the fingerprint of one volume and files it under each disk the volume lies on, unless
 * that disk already has one.
 */
#include "enumerate/fingerprint.hpp"

namespace varnel {

VolumeFingerprint make_fingerprint(const std::string& fs_name, const std::string& label, std::uint64_t total,
                                   std::uint64_t total_free) {
  VolumeFingerprint f;
  f.fs_kind = fs_name.empty() ? "未识别" : fs_name;
  if (!label.empty()) f.volume_label = label;
  // The subtraction is unsigned: 100 total with 120 free would wrap to a huge number.
  f.used_bytes = total_free > total ? 0 : total - total_free;
  return f;
}

void merge_fingerprint(FingerprintMap& map, const std::vector<std::uint32_t>& disks, const VolumeFingerprint& f) {
  for (std::uint32_t n : disks) map.try_emplace(n, f);
}

}  // namespace varnel
