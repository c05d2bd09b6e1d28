#pragma once
// The fingerprint of a disk: what its first volume holds.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "enumerate/device.hpp"

namespace varnel {

// fs_kind "未识别" for an empty name, no label for an empty one, used = total - free (0 when
// free is the larger).
VolumeFingerprint make_fingerprint(const std::string& fs_name, const std::string& label, std::uint64_t total_bytes,
                                   std::uint64_t total_free_bytes);

// Disk number to fingerprint; entries are only added, never replaced, so the earliest volume
// that lies on a disk decides its fingerprint.
using FingerprintMap = std::map<std::uint32_t, VolumeFingerprint>;
void merge_fingerprint(FingerprintMap& map, const std::vector<std::uint32_t>& disks, const VolumeFingerprint& f);

}  // namespace varnel
