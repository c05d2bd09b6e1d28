#pragma once
// The operating-system side of taking one physical disk: its volumes (found by drive letter),
// their locks and dismounts, and the raw disk itself. open_disk_locked drives it in a fixed
// order; tests drive a recording fake.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "target/write_target.hpp"

namespace varnel::helper {

// The raw disk opened for reading and writing.
class RawDisk : public WriteTarget {
 public:
  // Bytes per sector as the disk reports them; 0 when it does not say.
  virtual std::uint32_t bytes_per_sector() = 0;
};

using VolumeHandle = std::intptr_t;

// open_volume's failure when the volume at that name cannot be shown to be the very one that
// was judged to lie on the disk (Linux: another mount, or none, is found there now).
inline constexpr int kNotTheJudgedVolume = -1;

class DiskSystem {
 public:
  virtual ~DiskSystem() = default;
  // "E:"-style volume names present, in letter order (mount points on Linux).
  virtual std::vector<std::string> volume_names() = 0;
  // Disk numbers the volume's extents lie on; empty when they cannot be read.
  virtual std::vector<std::uint32_t> volume_disk_numbers(std::string_view volume) = 0;
  // Failures give the system's error number.
  virtual std::expected<VolumeHandle, int> open_volume(std::string_view volume) = 0;
  virtual std::expected<void, int> lock_volume(VolumeHandle v) = 0;
  virtual std::expected<void, int> dismount_volume(VolumeHandle v) = 0;
  virtual void close_volume(VolumeHandle v) = 0;
  virtual std::expected<std::unique_ptr<RawDisk>, int> open_raw_disk(std::string_view os_path) = 0;
};

// The machine's own disks.
DiskSystem& platform_disk_system();

}  // namespace varnel::helper
