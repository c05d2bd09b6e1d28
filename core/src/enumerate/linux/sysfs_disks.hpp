#pragma once
// The Linux stand-in of the disk enumeration: whole disks from sysfs, mounts from mountinfo,
// identity texts from sysfs and the udev database. The roots are parameters so that a fixture
// tree can stand in for the machine.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "enumerate/device.hpp"
#include "enumerate/linux/mountinfo.hpp"

namespace varnel::linux_disks {

struct SystemRoots {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  std::filesystem::path udev_data = "/run/udev/data";
  std::filesystem::path filesystems = "/proc/filesystems";
};

struct Partition {
  std::string name;
  std::string dev;  // "major:minor"
  std::uint64_t number = 0;
};

struct SysDisk {
  std::string name;  // sda, nvme0n1, mmcblk0
  std::string dev;
  std::filesystem::path dir;  // <sysfs>/block/<name>
  std::vector<Partition> partitions;  // in partition-number order
};

// The block devices of the machine and which listed disks each one lies on.
struct BlockTopology {
  std::vector<SysDisk> disks;  // index = disk number
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> by_dev;
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> by_name;
  // The file system types the kernel reads from a block device itself (/proc/filesystems
  // entries without "nodev").
  std::set<std::string, std::less<>> block_fs_types;

  // The disk numbers a mount lies on, ascending; empty when it lies on no listed disk. Only the
  // kernel's word counts: the mount's device number, or, for a file system the kernel reads from
  // a block device itself (never FUSE), the device number of the node its source names. A
  // source text alone (any FUSE mounter chooses it) never places a mount on a disk.
  std::vector<std::uint32_t> disks_of(const MountEntry& m) const;
};

// The types of /proc/filesystems that need a block device: lines without "nodev".
std::set<std::string, std::less<>> parse_block_fs_types(std::string_view text);

// One mount that lies on a listed disk, as mountinfo gave it when it was judged.
struct MediumMount {
  std::string mount_point;
  std::uint64_t mount_id = 0;
  std::string device;  // "major:minor" of the mount
  std::vector<std::uint32_t> disks;
};

// True for the /sys/block names that are not disks of their own: loop, ram, zram and
// device-mapper devices, optical (sr) and floppy (fd) drives, eMMC boot and RPMB areas.
bool is_left_out(std::string_view name);

// The bus type a disk reports, from its device path below the sysfs root: a usb component gives
// USB, an mmc component SD, nvme NVMe, ata SATA, a virtual device the virtual bus, anything
// else SCSI (internal, or unknown on removable media, by the bus table).
std::uint32_t bus_type_from_device_path(std::string_view device_path);

BlockTopology scan_block_devices(const SystemRoots& roots);

std::vector<Device> list_target_disks(const std::filesystem::path& app_data_path, const SystemRoots& roots);
// Mount points (mountinfo order, each once) of the devices that lie on a listed disk.
std::vector<std::string> list_drive_letters(const SystemRoots& roots);
// The disks under the topmost mount at that mount point (trailing slashes ignored).
std::vector<std::uint32_t> volume_disk_numbers(std::string_view mount_point, const SystemRoots& roots);
// Every mount that lies on a listed disk, the last mounted first (a mount inside another, or
// over another, comes before it), from one reading of mountinfo.
std::vector<MediumMount> list_medium_mounts(const SystemRoots& roots);

}  // namespace varnel::linux_disks
