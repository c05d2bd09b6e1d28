#include "enumerate/linux/block_holders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

#include "enumerate/linux/mountinfo.hpp"
#include "enumerate/linux/swaps.hpp"
#include "enumerate/linux/system_files.hpp"
#include "text/space.hpp"

namespace varnel::linux_disks {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) { return read_system_file(p).value_or(""); }

std::string attribute(const fs::path& p) { return std::string(text::trim(read_text(p))); }

// Whether the mount that holds the path (by its text) is a FUSE mount.
bool on_fuse(const std::string& path, const std::vector<MountEntry>& mounts) {
  const MountEntry* m = mount_holding(mounts, path);
  return m != nullptr && is_fuse(m->fs_type);
}

// What lies at the path, without waking automounts or asking a file system to refresh what it
// told before: "major:minor" of a block device node (kind 'b') or of the file system that holds
// a regular file (kind 'f').
struct Found {
  char kind = 0;
  std::string number;
};
Found look_at(const std::string& path, const std::vector<MountEntry>& mounts) {
  if (!path.starts_with("/") || on_fuse(path, mounts)) return {};
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0) return {};
  if (S_ISBLK(sx.stx_mode)) return {'b', device_number_text(sx.stx_rdev_major, sx.stx_rdev_minor)};
  if (S_ISREG(sx.stx_mode)) return {'f', device_number_text(sx.stx_dev_major, sx.stx_dev_minor)};
  return {};
}

}  // namespace

std::vector<std::string> disk_and_partitions(std::string_view device_number, const HolderRoots& roots) {
  std::vector<std::string> out{std::string(device_number)};
  const fs::path dir = roots.sysfs / "dev" / "block" / std::string(device_number);
  for (const std::string& sub : sorted_entries(dir)) {
    std::error_code ec;
    if (!fs::exists(dir / sub / "partition", ec)) continue;
    std::string dev = attribute(dir / sub / "dev");
    if (!dev.empty() && std::find(out.begin(), out.end(), dev) == out.end()) out.push_back(dev);
  }
  return out;
}

std::vector<std::string> block_holders(std::string_view device_number, const HolderRoots& roots) {
  const std::vector<std::string> parts = disk_and_partitions(device_number, roots);
  const auto is_part = [&](const std::string& n) { return std::find(parts.begin(), parts.end(), n) != parts.end(); };
  const std::vector<MountEntry> mounts = parse_mountinfo(read_text(roots.mountinfo));
  std::vector<std::string> out;

  // Devices stacked on the disk or a partition: device-mapper and md register as holders.
  for (const std::string& part : parts) {
    for (const std::string& holder : sorted_entries(roots.sysfs / "dev" / "block" / part / "holders")) {
      std::string name = attribute(roots.sysfs / "block" / holder / "dm" / "name");
      out.push_back(holder + (name.empty() ? "" : " (" + name + ")") + " is stacked on it");
    }
  }

  // Loop devices: they register nowhere on what they are set up over; their backing file does.
  for (const std::string& loop : sorted_entries(roots.sysfs / "block")) {
    if (!loop.starts_with("loop")) continue;
    std::string backing = attribute(roots.sysfs / "block" / loop / "loop" / "backing_file");
    if (backing.empty()) continue;
    const Found f = look_at(backing, mounts);
    if (f.kind == 'b' && is_part(f.number)) {
      out.push_back("loop device /dev/" + loop + " is set up over it (" + backing + ")");
    } else if (f.kind == 'f' && is_part(f.number)) {
      out.push_back("loop device /dev/" + loop + " is set up over a file on it (" + backing + ")");
    }
  }

  for (const std::string& swap : parse_swaps(read_text(roots.swaps))) {
    const Found f = look_at(swap, mounts);
    if (f.kind == 'b' && is_part(f.number)) {
      out.push_back("swap is active on it (" + swap + ")");
    } else if (f.kind == 'f' && is_part(f.number)) {
      out.push_back("swap file " + swap + " on it is active");
    }
  }
  return out;
}

}  // namespace varnel::linux_disks
