/*
 * Joins what sysfs says about block devices with the mount table, to tell which disks exist, how
 * they identify themselves and which mounts lie on them. scan_block_devices numbers the disks and
 * maps device numbers to them, also through stacked devices; BlockTopology::disks_of then places a
 * mount by those maps. The public queries each make a new scan and keep nothing between calls, so
 * a disk number is a position in one scan and can shift when a disk comes or goes. Files that
 * cannot be read count as absent values, not as errors.
 */
#include "enumerate/linux/sysfs_disks.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <set>

#include "enumerate/build_device.hpp"
#include "enumerate/descriptor.hpp"
#include "enumerate/disk_queries.hpp"
#include "enumerate/fingerprint.hpp"
#include "enumerate/linux/system_files.hpp"
#include "enumerate/linux/udev_db.hpp"
#include "text/lines.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace varnel::linux_disks {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute, decoded and trimmed; nothing when missing or blank.
std::optional<std::string> attribute(const fs::path& p) {
  auto raw = read_system_file(p);
  if (!raw) return std::nullopt;
  std::string t(text::trim(text::from_utf8_lossy(*raw)));
  if (t.empty()) return std::nullopt;
  return t;
}

// The whole text must be a decimal number: "8" gives 8, while "8k", "-1" and a value beyond 64
// bits give nothing. The scan also uses this to tell partitions from other folders.
std::optional<std::uint64_t> number_attribute(const fs::path& p) {
  auto t = attribute(p);
  if (!t) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
  if (ec != std::errc{} || end != t->data() + t->size()) return std::nullopt;
  return v;
}

// Keeps the target ascending and free of duplicates, whatever the order of the input: {2} joined
// with {3, 0, 2} becomes {0, 2, 3}.
void add_unique(std::vector<std::uint32_t>& to, const std::vector<std::uint32_t>& from) {
  for (std::uint32_t n : from) {
    if (std::find(to.begin(), to.end(), n) == to.end()) to.push_back(n);
  }
  std::sort(to.begin(), to.end());
}

// Entries below /sys/block are symbolic links, so the link is resolved to get the device's real
// place in the tree. The root is resolved too, or the two might not share a prefix; taking it off
// keeps the root's own folder names out of the bus test.
std::string relative_device_path(const SystemRoots& roots, const fs::path& dir) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(dir, ec);
  fs::path root = fs::weakly_canonical(roots.sysfs, ec);
  return real.lexically_relative(root).generic_string();
}

std::vector<MountEntry> read_mounts(const SystemRoots& roots) {
  auto text = read_system_file(roots.mountinfo);
  return text ? parse_mountinfo(*text) : std::vector<MountEntry>{};
}

UdevProperties udev_properties(const SystemRoots& roots, const std::string& dev) {
  auto text = read_system_file(roots.udev_data / ("b" + dev));
  return text ? parse_udev_properties(*text) : UdevProperties{};
}

std::optional<std::string> trimmed(std::optional<std::string> s) {
  if (!s) return std::nullopt;
  std::string t(text::trim(text::from_utf8_lossy(*s)));
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

bool is_left_out(std::string_view name) {
  for (std::string_view prefix : {"loop", "ram", "zram", "dm-", "sr", "fd"}) {
    if (name.starts_with(prefix)) return true;
  }
  // mmcblk0 is a disk, but mmcblk0boot0 and mmcblk0rpmb stand beside it with the same prefix, so
  // the rest of the name has to decide.
  if (name.starts_with("mmcblk") &&
      (name.find("boot") != std::string_view::npos || name.find("rpmb") != std::string_view::npos)) {
    return true;
  }
  return false;
}

// Gathers the matches along the whole path first and ranks them afterwards, so the position of a
// component does not matter: a path that holds both usb1 and mmc0 is USB.
std::uint32_t bus_type_from_device_path(std::string_view path) {
  bool usb = false, mmc = false, nvme = false, ata = false, virt = false;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    std::string_view part = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    usb = usb || part.starts_with("usb");
    mmc = mmc || part.starts_with("mmc");
    nvme = nvme || part.starts_with("nvme");
    ata = ata || part.starts_with("ata");
    virt = virt || part == "virtual";
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  if (usb) return bus_type::usb;
  if (mmc) return bus_type::sd;
  if (nvme) return bus_type::nvme;
  if (ata) return bus_type::sata;
  if (virt) return bus_type::virtual_bus;
  return bus_type::scsi;
}

namespace {
// "major:minor" of the block device node at that path; nothing for anything else.
std::optional<std::string> block_node_device(const std::string& path) {
  struct stat st {};
  // stat follows links, so a source below /dev/disk/by-uuid resolves to its node. st_rdev is the
  // number the node stands for; st_dev would be that of the file system holding the node.
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return device_number_text(major(st.st_rdev), minor(st.st_rdev));
}
}  // namespace

std::vector<std::uint32_t> BlockTopology::disks_of(const MountEntry& m) const {
  std::vector<std::uint32_t> out;
  if (auto it = by_dev.find(m.device); it != by_dev.end()) add_unique(out, it->second);
  // Some file systems, btrfs among them, report an anonymous device number that by_dev does not
  // hold. A mount with device 0:35 and source /dev/sda2 is then placed through the node's own
  // number, such as 8:2.
  if (!is_fuse(m.fs_type) && block_fs_types.contains(m.fs_type) && m.source.starts_with("/")) {
    if (auto dev = block_node_device(m.source)) {
      if (auto it = by_dev.find(*dev); it != by_dev.end()) add_unique(out, it->second);
    }
  }
  return out;
}

std::set<std::string, std::less<>> parse_block_fs_types(std::string_view text) {
  std::set<std::string, std::less<>> out;
  for (std::string_view line : text::split_lines(text)) {
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || line.substr(0, tab).find("nodev") != std::string_view::npos) continue;
    std::string_view name = text::trim(line.substr(tab + 1));
    if (!name.empty()) out.emplace(name);
  }
  return out;
}

// Works in two passes. The first numbers the disks in sorted name order and enters them and their
// partitions in the maps. The second resolves the entries put aside in others and needs the first
// to be complete, because a chain of slaves ends at a name already in by_name.
BlockTopology scan_block_devices(const SystemRoots& roots) {
  BlockTopology t;
  if (auto text = read_system_file(roots.filesystems)) t.block_fs_types = parse_block_fs_types(*text);
  const fs::path block = roots.sysfs / "block";
  std::vector<std::string> names = sorted_entries(block);
  std::vector<std::string> others;
  for (const std::string& name : names) {
    fs::path dir = block / name;
    std::error_code ec;
    if (fs::exists(dir / "partition", ec)) continue;
    // Numbers run from 0 through kHighestDiskNumber. Further disks are put aside like the left-out
    // names; with no slaves to follow, they map to no listed disk.
    if (is_left_out(name) || t.disks.size() > kHighestDiskNumber) {
      others.push_back(name);
      continue;
    }
    auto n = static_cast<std::uint32_t>(t.disks.size());
    SysDisk disk{name, attribute(dir / "dev").value_or(""), dir, {}};
    for (const std::string& sub : sorted_entries(dir)) {
      auto number = number_attribute(dir / sub / "partition");
      if (!number) continue;
      disk.partitions.push_back(Partition{sub, attribute(dir / sub / "dev").value_or(""), *number});
    }
    // The entries come sorted by name, which puts sda10 before sda2; sorting by number restores
    // the partition order.
    std::stable_sort(disk.partitions.begin(), disk.partitions.end(),
                     [](const Partition& a, const Partition& b) { return a.number < b.number; });
    t.by_name[name] = {n};
    if (!disk.dev.empty()) t.by_dev[disk.dev] = {n};
    for (const Partition& p : disk.partitions) {
      t.by_name[p.name] = {n};
      if (!p.dev.empty()) t.by_dev[p.dev] = {n};
    }
    t.disks.push_back(std::move(disk));
  }

  // Devices stacked on the disks (device-mapper, software RAID, ...): the disks under their
  // slaves, followed down a few levels.
  auto resolve = [&](auto& self, const std::string& name, int depth) -> std::vector<std::uint32_t> {
    // A known name ends the descent. For dm-1 on dm-0 on sda3, the calls go down to sda3 and bring
    // its disk back up; dm-0 need not be entered yet, since its own slaves are read. The depth
    // limit bounds the recursion even if the links went in a circle.
    if (auto it = t.by_name.find(name); it != t.by_name.end()) return it->second;
    std::vector<std::uint32_t> out;
    if (depth > 8) return out;
    for (const std::string& slave : sorted_entries(block / name / "slaves")) add_unique(out, self(self, slave, depth + 1));
    return out;
  };
  for (const std::string& name : others) {
    fs::path dir = block / name;
    std::vector<std::uint32_t> disks = resolve(resolve, name, 0);
    t.by_name[name] = disks;
    if (auto dev = attribute(dir / "dev")) t.by_dev[*dev] = disks;
    if (auto dm_name = attribute(dir / "dm" / "name")) t.by_name[*dm_name] = disks;
    for (const std::string& sub : sorted_entries(dir)) {
      if (!number_attribute(dir / sub / "partition")) continue;
      t.by_name[sub] = disks;
      if (auto dev = attribute(dir / sub / "dev")) t.by_dev[*dev] = disks;
    }
  }
  return t;
}

namespace {

struct Volume {
  const MountEntry* mount;
  std::string dev;
};

// The first mount entry of a device, or none.
const MountEntry* first_mount_of(const std::vector<MountEntry>& mounts, const std::string& dev) {
  for (const MountEntry& m : mounts) {
    if (m.device == dev) return &m;
  }
  return nullptr;
}

// Block counts are in units of f_frsize, with f_bsize used when that is zero: 262144 blocks of
// 4096 bytes make 1073741824 bytes. The casts make the product 64 bits wide even where the count
// type is narrower. A missing label becomes empty text, but a failed statvfs gives no fingerprint.
std::optional<VolumeFingerprint> fingerprint_of(const SystemRoots& roots, const MountEntry& m, const std::string& dev) {
  struct statvfs st {};
  if (::statvfs(m.mount_point.c_str(), &st) != 0) return std::nullopt;
  std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  std::uint64_t total = static_cast<std::uint64_t>(st.f_blocks) * unit;
  std::uint64_t free = static_cast<std::uint64_t>(st.f_bfree) * unit;
  std::string label = trimmed(udev_text(udev_properties(roots, dev), "ID_FS_LABEL")).value_or("");
  return make_fingerprint(m.fs_type, label, total, free);
}

std::string strip_trailing_slashes(std::string_view s) {
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::vector<Device> list_target_disks(const fs::path& app_data_path, const SystemRoots& roots) {
  BlockTopology t = scan_block_devices(roots);
  std::vector<MountEntry> mounts = read_mounts(roots);

  std::vector<std::uint32_t> system_disks, app_data_disks;
  for (const MountEntry& m : mounts) {
    if (m.mount_point == "/" || m.mount_point == "/boot" || m.mount_point == "/boot/efi") {
      add_unique(system_disks, t.disks_of(m));
    }
  }
  std::error_code ec;
  // mount_holding compares texts, so links and relative parts are resolved first; otherwise the
  // path could be matched to the wrong mount.
  fs::path app = fs::weakly_canonical(fs::absolute(app_data_path, ec), ec);
  if (const MountEntry* m = mount_holding(mounts, app.string())) app_data_disks = t.disks_of(*m);

  // Volumes in disk order, each disk's own mount first and then its partitions by number;
  // then the stacked devices in mount order. The first volume on a disk gives its fingerprint.
  FingerprintMap fingerprints;
  // Holds addresses of entries in mounts, so that vector must not change from here on. An entry is
  // marked before its fingerprint is tried, so a failed one is not tried again.
  std::set<const MountEntry*> seen;
  auto take = [&](const MountEntry* m, const std::string& dev) {
    if (!m || !seen.insert(m).second) return;
    if (auto f = fingerprint_of(roots, *m, dev)) merge_fingerprint(fingerprints, t.disks_of(*m), *f);
  };
  for (const SysDisk& d : t.disks) {
    take(first_mount_of(mounts, d.dev), d.dev);
    for (const Partition& p : d.partitions) take(first_mount_of(mounts, p.dev), p.dev);
  }
  for (const MountEntry& m : mounts) {
    // Left for this pass are devices whose number belongs to no listed disk or partition, such as
    // dm-0 or a btrfs mount found by its source. Only the first mount of a device is taken, so
    // further bind mounts of it add nothing.
    if (seen.count(&m) == 0 && !t.disks_of(m).empty() && first_mount_of(mounts, m.device) == &m) take(&m, m.device);
  }

  std::vector<Device> devices;
  for (std::uint32_t n = 0; n < t.disks.size(); ++n) {
    const SysDisk& d = t.disks[n];
    UdevProperties udev = udev_properties(roots, d.dev);
    const fs::path dev_dir = d.dir / "device";
    // Some buses (virtio) keep a numeric vendor id there rather than a name.
    auto vendor = attribute(dev_dir / "vendor");
    if (vendor && vendor->starts_with("0x")) vendor.reset();
    if (!vendor) vendor = trimmed(udev_text(udev, "ID_VENDOR"));
    auto product = attribute(dev_dir / "model");
    if (!product) product = attribute(dev_dir / "name");
    if (!product) product = trimmed(udev_text(udev, "ID_MODEL"));
    auto serial = trimmed(udev_text(udev, "ID_SERIAL_SHORT"));
    if (!serial) serial = attribute(dev_dir / "serial");

    StorageDescriptorInfo info;
    info.model = compose_model(vendor, product);
    info.serial = serial;
    info.bus_type = bus_type_from_device_path(relative_device_path(roots, d.dir));
    // An SD card counts as removable media even where the kernel does not flag it.
    info.removable = attribute(d.dir / "removable") == "1" || attribute(dev_dir / "type") == "SD";

    std::optional<std::uint64_t> capacity;
    // sysfs counts the size in 512-byte sectors whatever the disk's own sector size: 2097152 gives
    // 1073741824 bytes. A count whose product would overflow leaves the capacity unknown.
    if (auto sectors = number_attribute(d.dir / "size"); sectors && *sectors <= UINT64_MAX / 512) {
      capacity = *sectors * 512;
    }
    std::optional<VolumeFingerprint> fingerprint;
    if (auto it = fingerprints.find(n); it != fingerprints.end()) fingerprint = it->second;
    devices.push_back(build_device(n, info, capacity, std::move(fingerprint), system_disks, app_data_disks,
                                   "/dev/" + d.name));
    devices.back().device_number = d.dev;
  }
  return devices;
}

std::vector<std::string> list_drive_letters(const SystemRoots& roots) {
  BlockTopology t = scan_block_devices(roots);
  std::vector<std::string> points;
  for (const MountEntry& m : read_mounts(roots)) {
    if (t.disks_of(m).empty()) continue;
    if (std::find(points.begin(), points.end(), m.mount_point) == points.end()) points.push_back(m.mount_point);
  }
  return points;
}

std::vector<std::uint32_t> volume_disk_numbers(std::string_view mount_point, const SystemRoots& roots) {
  std::string point = strip_trailing_slashes(mount_point);
  std::vector<MountEntry> mounts = read_mounts(roots);
  const MountEntry* top = nullptr;
  for (const MountEntry& m : mounts) {
    // A later match replaces an earlier one, since the last listed mount lies on top. With a tmpfs
    // mounted over a disk's partition the result is empty, not the disk below.
    if (m.mount_point == point) top = &m;
  }
  if (!top) return {};
  return scan_block_devices(roots).disks_of(*top);
}

std::vector<MediumMount> list_medium_mounts(const SystemRoots& roots) {
  BlockTopology t = scan_block_devices(roots);
  std::vector<MountEntry> mounts = read_mounts(roots);
  std::vector<MediumMount> out;
  // Walking backwards puts /media/a/b, mounted later, before /media/a. The mount id goes along
  // because two stacked mounts share one mount point.
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
    std::vector<std::uint32_t> disks = t.disks_of(*it);
    if (!disks.empty()) out.push_back(MediumMount{it->mount_point, it->mount_id, it->device, std::move(disks)});
  }
  return out;
}

}  // namespace varnel::linux_disks
