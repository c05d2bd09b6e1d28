#pragma once
// What the kernel says holds a disk, apart from its own mounts: loop devices set up over the
// disk, one of its partitions or a file on them; devices stacked on them (device-mapper, md:
// their holders/ in sysfs); and active swap on them. A disk with any of these is in use even
// when it can be opened exclusively: a loop device, for one, claims nothing on what it is set
// up over, and its file system writes through to the disk when it is unmounted.
//
// Everything is found by device number, on the machine's own /sys and /proc, so a disk tree of a
// test (whose nodes are the machine's own devices) is judged by the same kernel facts.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::linux_disks {

struct HolderRoots {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path swaps = "/proc/swaps";
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
};

// The disk's device number ("major:minor") followed by those of its partitions, as
// /sys/dev/block lists them now; only the disk's own when it has no sysfs entry.
std::vector<std::string> disk_and_partitions(std::string_view device_number, const HolderRoots& roots = {});

// One text per holder of the disk or one of its partitions, naming it; empty when nothing holds
// it. A path on a FUSE mount (which any user can make, and which may never answer) is not looked
// at: such a file can lie on no disk.
std::vector<std::string> block_holders(std::string_view device_number, const HolderRoots& roots = {});

}  // namespace varnel::linux_disks
