#pragma once
// Exclusive hold of one physical disk: refused while something else holds it, then every volume
// on it opened, locked and dismounted, the raw disk opened, and the disk held shown to be the one
// judged. Dropping the target closes the disk first, then the volumes in the order they were
// opened.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "disk_system.hpp"
#include "enumerate/device.hpp"
#include "helper_error.hpp"
#include "target/write_target.hpp"

namespace varnel::helper {

// A target and the unit in which it must be addressed (sector size; 1 for a file).
struct OpenedTarget {
  std::unique_ptr<WriteTarget> target;
  std::uint64_t alignment = 1;
};

class DiskTarget final : public WriteTarget {
 public:
  DiskTarget(DiskSystem& system, std::vector<VolumeHandle> volumes, std::unique_ptr<RawDisk> disk);
  DiskTarget(const DiskTarget&) = delete;
  DiskTarget& operator=(const DiskTarget&) = delete;
  ~DiskTarget() override;

  os::IoResult<std::size_t> read(std::span<std::byte> buf) override { return disk_->read(buf); }
  os::IoResult<std::size_t> write(std::span<const std::byte> data) override { return disk_->write(data); }
  os::IoResult<void> flush() override { return {}; }
  os::IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t offset) override {
    return disk_->seek(origin, offset);
  }
  os::IoResult<void> sync() override { return disk_->sync(); }

 private:
  DiskSystem& system_;
  std::vector<VolumeHandle> volumes_;
  std::unique_ptr<RawDisk> disk_;
};

// "PhysicalDrive" followed by a decimal u32 (an optional single '+', then digits).
std::optional<std::uint32_t> parse_disk_number(std::string_view position_id);

// Volume names whose extents include the disk, in the system's (letter) order.
std::vector<std::string> volumes_on_disk(DiskSystem& system, std::uint32_t disk_number);

// How the disk, once it is held, is judged again: the disks as listed now, and the checks it had
// to pass before it was opened, applied to what the handle holds. Either may be empty.
struct HeldJudge {
  DiskListing list_now;
  std::function<HelperStatus(const Device& held)> check;
};

HelperResult<OpenedTarget> open_disk_locked(const Device& device, DiskSystem& system, const HeldJudge& judge = {});
inline HelperResult<OpenedTarget> open_disk_locked(const Device& device, const HeldJudge& judge = {}) {
  return open_disk_locked(device, platform_disk_system(), judge);
}

}  // namespace varnel::helper
