#pragma once
// The operating-system side of taking one physical disk: its volumes (found by drive letter),
// their locks and dismounts, the raw disk itself, what else holds the disk, and what the disk
// held is. open_disk_locked drives it in a fixed order; tests drive a recording fake.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "enumerate/device.hpp"
#include "error/error.hpp"
#include "helper_error.hpp"
#include "target/write_target.hpp"

namespace varnel::helper {

// The raw disk opened for reading and writing.
class RawDisk : public WriteTarget {
 public:
  // Bytes per sector as the disk reports them; 0 when it does not say.
  virtual std::uint32_t bytes_per_sector() = 0;
  // The system's handle of the open disk (a descriptor on Linux, a HANDLE on Windows); -1 when
  // there is none (tests).
  virtual std::intptr_t native_handle() const = 0;
};

using VolumeHandle = std::intptr_t;

// open_volume's failure when the volume at that name cannot be shown to be the very one that
// was judged to lie on the disk (Linux: another mount, or none, is found there now).
inline constexpr int kNotTheJudgedVolume = -1;
// open_volume's failure when the judged volume has gone by itself since it was judged (Linux: it
// was a copy of a shared mount, and went when its peer was detached): there is nothing to take.
inline constexpr int kVolumeGone = -2;

// The disks of the machine as listed now.
using DiskListing = std::function<Result<std::vector<Device>>()>;

class DiskSystem {
 public:
  virtual ~DiskSystem() = default;
  // "E:"-style volume names present, in letter order (mount points on Linux), leaving out those
  // this system holds open already: listed again after volumes were taken, it gives only what
  // is left.
  virtual std::vector<std::string> volume_names() = 0;
  // Disk numbers the volume's extents lie on; empty when they cannot be read.
  virtual std::vector<std::uint32_t> volume_disk_numbers(std::string_view volume) = 0;
  // Failures give the system's error number, or one of the two values above.
  virtual std::expected<VolumeHandle, int> open_volume(std::string_view volume) = 0;
  virtual std::expected<void, int> lock_volume(VolumeHandle v) = 0;
  virtual std::expected<void, int> dismount_volume(VolumeHandle v) = 0;
  virtual void close_volume(VolumeHandle v) = 0;
  virtual std::expected<std::unique_ptr<RawDisk>, int> open_raw_disk(std::string_view os_path) = 0;
  // What else holds the disk (number `disk_number`), one text each, naming the holder; empty when
  // nothing does. Linux: loop devices set up over it, devices stacked on it, active swap on it,
  // and with `with_mounts` a mount of it that is still there. Windows: nothing (the volume locks
  // stand for these).
  virtual std::vector<std::string> holders(const Device& disk, std::uint32_t disk_number, bool with_mounts) = 0;
  // The disk that the open handle holds, described again while it is held. Linux: the handle
  // must be the judged device (its device number), and the record is the one `list_now` gives
  // for that number. Windows: the handle itself tells its disk number, descriptor and length;
  // what it cannot tell is kept from the judged record.
  virtual HelperResult<Device> held_disk(RawDisk& disk, const Device& judged, const DiskListing& list_now) = 0;
};

// The machine's own disks.
DiskSystem& platform_disk_system();

}  // namespace varnel::helper
