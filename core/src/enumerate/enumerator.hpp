#pragma once
// The disk enumeration of this machine, as the application and the helper use it.
//
// Windows: the physical disks \\.\PhysicalDrive0..63 with their storage descriptors, the
// system disk (the volume of the Windows directory, or the layout test), the disk holding the
// app-data path and the fingerprint of each disk's first drive letter.
//
// Linux (stand-in): the whole disks of /sys/block in name order (loop, ram, zram, device-mapper,
// optical and floppy drives and eMMC boot areas left out); "PhysicalDrive<N>" with N the
// disk's index in that order, os_path /dev/<name>; the system disk holds /, /boot or /boot/efi;
// the app-data disk holds the mount of the app-data path; the fingerprint comes from the first
// mounted partition. Mount points play the drive letters: `list_drive_letters` gives the mount
// points of the listed disks' partitions (and of the disks themselves when mounted whole), and
// `volume_disk_numbers` maps such a mount point to the numbers of the disks it lies on. A mount
// lies on a disk only by the kernel's word (its device number, or for a file system the kernel
// reads from a block device itself, its source node's device number), never by a source text
// (see linux_disks::BlockTopology::disks_of).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "enumerate/device.hpp"
#include "error/error.hpp"

namespace varnel {

class DiskEnumerator {
 public:
  virtual ~DiskEnumerator() = default;
  virtual Result<std::vector<Device>> enumerate() = 0;
};

// The enumerator of this machine for one app-data path (kept as a copy). Its enumerate never
// answers an error.
std::unique_ptr<DiskEnumerator> new_disk_enumerator(std::filesystem::path app_data_path);

// The disks in ascending number; never fails, empty when no disk can be opened and described.
std::vector<Device> list_target_disks(const std::filesystem::path& app_data_path);

// Windows: "A:".."Z:" of the drives present, in letter order. Linux: see above.
std::vector<std::string> list_drive_letters();

// Windows: the disk numbers of a volume ("E:", trailing backslashes removed) in extent order,
// empty on any failure. Linux: see above.
std::vector<std::uint32_t> volume_disk_numbers(std::string_view volume);

}  // namespace varnel
