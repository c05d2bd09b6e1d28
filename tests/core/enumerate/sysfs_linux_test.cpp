// The Linux stand-in on a fixture machine built in a temporary folder: a sysfs tree, a udev
// database and a mountinfo file whose mount points are real folders (for statvfs).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>

#include "enumerate/linux/mountinfo.hpp"
#include "enumerate/linux/sysfs_disks.hpp"
#include "enumerate/linux/udev_db.hpp"
#include "support/in_folder.hpp"

namespace varnel::linux_disks {
namespace {

namespace fs = std::filesystem;

// SetUp builds the whole machine anew for each test and TearDown deletes it, so tests may not rely
// on one another. Tests pass roots_ to the functions under test, which then read the fixture in
// place of the real system's files. A changed disk, partition or mount line shifts the expected
// numbers and lists in several tests at once.
class FixtureMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    root_ = fs::temp_directory_path(ec) / ("varnel-sysfs-" + std::to_string(::getpid()));
    // The process id can come round again, so what an earlier run may have left under this name is
    // removed before building.
    fs::remove_all(root_, ec);
    roots_ = {root_ / "sys", root_ / "mountinfo", root_ / "udev", root_ / "filesystems"};
    // A line that begins with "nodev" names a type that needs no block device; the others begin
    // with a tab. The mount tests depend on btrfs being of the second kind and tmpfs of the first.
    write("filesystems",
          "nodev\tsysfs\nnodev\ttmpfs\n\text4\n\tvfat\n\texfat\n\tbtrfs\n\tsquashfs\nnodev\tfuse\n\tfuseblk\n");
    // block() puts its links in this folder, and creating a link does not create the parent
    // folder, so it has to exist first.
    fs::create_directories(root_ / "sys" / "block");
    fs::create_directories(root_ / "udev");

    // Disks and what is left out.
    block("mmcblk0", "pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0", "179:0", 124735488, false,
          {{"name", "SD64G"}, {"serial", "0x1234abcd"}, {"type", "SD"}});
    part("mmcblk0", "mmcblk0p1", 1, "179:1");
    block("mmcblk0boot0", "pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0boot0", "179:8", 8192, false,
          {});
    block("nvme0n1", "pci0000:00/0000:00:1d.0/0000:03:00.0/nvme/nvme0/nvme0n1", "259:0", 1953525168, false,
          {{"model", "Samsung SSD 980 PRO 1TB   "}, {"serial", "S5GXNF0R"}});
    // The partitions are written out of number order.
    part("nvme0n1", "nvme0n1p1", 1, "259:1");
    part("nvme0n1", "nvme0n1p3", 3, "259:3");
    part("nvme0n1", "nvme0n1p2", 2, "259:2");
    block("sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "8:0", 1953525168, false,
          {{"vendor", "ATA     "}, {"model", "WDC WD10EZEX-08W"}});
    part("sda", "sda1", 1, "8:1");
    part("sda", "sda2", 2, "8:2");
    block("sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "8:16", 60062500,
          true, {{"vendor", "Generic "}, {"model", "Flash Disk      "}});
    part("sdb", "sdb1", 1, "8:17");
    part("sdb", "sdb2", 2, "8:18");
    block("sdc", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc", "8:32", 0, true,
          {});
    // block() always writes a size, so the file is taken away afterwards to get a disk whose
    // capacity cannot be read at all. The listing must still hold the disk, with no capacity.
    fs::remove(root_ / "sys/devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc/size");
    block("loop0", "virtual/block/loop0", "7:0", 100, false, {});
    block("zram0", "virtual/block/zram0", "252:0", 100, false, {});
    block("sr0", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sr0", "11:0", 100, true, {});
    block("dm-0", "virtual/block/dm-0", "253:0", 100, false, {});
    write("sys/devices/virtual/block/dm-0/dm/name", "cryptroot\n");
    // The entry's name is what matters here, so an empty file will do. It ties dm-0 to a partition
    // of nvme0n1, and through it the root mount on 253:0 counts as lying on that disk.
    write("sys/devices/virtual/block/dm-0/slaves/nvme0n1p3", "");

    write("udev/b8:0", "S:disk/by-id/ata-WDC\nE:ID_SERIAL_SHORT=WD-WCC6Y0\n");
    // A serial of blanks alone has to come out as no serial, not as an empty text.
    write("udev/b8:16", "E:ID_SERIAL_SHORT=   \nE:ID_VENDOR=Generic\n");
    // The two labels differ on purpose: the encoded one holds \x20 for the space, and the expected
    // label "STICK ONE" can only come from it.
    write("udev/b8:17", "E:ID_FS_LABEL=STICK_ONE\nE:ID_FS_LABEL_ENC=STICK\\x20ONE\nE:ID_FS_TYPE=vfat\n");

    // No folder is made for mnt/missing or mnt/loop, although the mount table names both. The
    // first is what makes sda1 unusable for a fingerprint, so that sda2 has to supply it.
    for (const char* d : {"mnt/data/varnel", "mnt/stick", "mnt/stick2", "mnt/with space", "mnt/btrfs", "dev"}) {
      fs::create_directories(root_ / d);
    }
    // Block device nodes of the fixture's devices, where they can be made (as root). They are
    // only looked at, never opened.
    nodes_ = block_node("dev/stick-second", 8, 18) && block_node("dev/loop-zero", 7, 0);
    write("dev/sdb1", "");  // only the name of the stick's partition: a plain file
    const std::string m = (root_ / "mnt").string();
    // The order of these lines matters: drive letters are expected in this order and medium mounts
    // in the reverse. The second stick partition stands before the first, to show that the
    // fingerprint goes by partition number and not by mount order. The last line cannot be parsed
    // and must be passed over.
    write("mountinfo",
          "27 1 253:0 / / rw,relatime - ext4 /dev/mapper/cryptroot rw\n"
          "28 27 259:1 / /boot/efi rw,relatime - vfat /dev/nvme0n1p1 rw\n"
          "29 27 0:23 / /run rw - tmpfs tmpfs rw\n"
          "30 27 8:1 / " + m + "/missing rw - ext4 /dev/sda1 rw\n"
          "31 27 8:2 / " + m + "/data rw shared:1 - ext4 /dev/sda2 rw\n"
          "32 27 8:18 / " + m + "/stick2 rw - exfat /dev/sdb2 rw\n"
          "33 27 8:17 / " + m + "/stick rw - vfat /dev/sdb1 rw\n"
          "34 27 179:1 / " + m + "/with\\040space rw - vfat /dev/mmcblk0p1 rw\n"
          "35 27 0:45 / " + m + "/btrfs rw - btrfs " + (root_ / "dev/stick-second").string() + " rw\n"
          "36 27 7:0 / " + m + "/loop rw - squashfs /dev/loop0 ro\n"
          "garbage line\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Missing parent folders are created on the way, so callers can name a file deep in the tree
  // straight away. The path must be relative, since joining an absolute one would drop root_.
  void write(const std::string& rel, const std::string& content) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // A /sys/block entry: a link into devices/, with dev, size, removable and device attributes.
  void block(const std::string& name, const std::string& device_path, const std::string& dev, std::uint64_t size,
             bool removable, const std::vector<std::pair<std::string, std::string>>& device_attrs) {
    std::string dir = "sys/devices/" + device_path;
    write(dir + "/dev", dev + "\n");
    write(dir + "/size", std::to_string(size) + "\n");
    write(dir + "/removable", removable ? "1\n" : "0\n");
    for (const auto& [k, v] : device_attrs) write(dir + "/device/" + k, v + "\n");
    // A relative link target is resolved from the folder that holds the link, so "../devices/"
    // leads from sys/block to sys/devices.
    fs::create_directory_symlink("../devices/" + device_path, root_ / "sys/block" / name);
    dirs_[name] = dir;
  }
  // Call block() for the disk first: the partition's folder lies inside the one that block()
  // recorded in dirs_. An unknown disk would give an empty text there, and the path would then
  // start with a slash and leave the fixture.
  void part(const std::string& disk, const std::string& name, int number, const std::string& dev) {
    write(dirs_[disk] + "/" + name + "/partition", std::to_string(number) + "\n");
    write(dirs_[disk] + "/" + name + "/dev", dev + "\n");
  }

  // Returns false when the node cannot be made, for example without the needed rights; SetUp turns
  // that into nodes_ instead of failing.
  bool block_node(const std::string& rel, unsigned major, unsigned minor) {
    return ::mknod((root_ / rel).c_str(), S_IFBLK | 0600, ::makedev(major, minor)) == 0;
  }

  fs::path root_;
  SystemRoots roots_;
  std::map<std::string, std::string> dirs_;
  // True only if both nodes were made. Tests add or leave out their node cases by it.
  bool nodes_ = false;
};

TEST_F(FixtureMachine, ListsWholeDisksWithTheirFacts) {
  std::vector<Device> got = list_target_disks(root_ / "mnt/data/varnel", roots_);
  std::vector<std::string> paths;
  for (const Device& d : got) paths.push_back(d.position_id + " " + d.os_path);
  // Numbers run from 0 over the disks that are kept, in name order here. The boot area
  // mmcblk0boot0 and the loop, zram, sr and dm devices take no number, so sda is 2.
  EXPECT_EQ(paths, (std::vector<std::string>{"PhysicalDrive0 /dev/mmcblk0", "PhysicalDrive1 /dev/nvme0n1",
                                             "PhysicalDrive2 /dev/sda", "PhysicalDrive3 /dev/sdb",
                                             "PhysicalDrive4 /dev/sdc"}));
  ASSERT_EQ(got.size(), 5u);

  const Device& sd = got[0];
  EXPECT_EQ(sd.model, "SD64G");
  EXPECT_EQ(sd.serial, "0x1234abcd");
  EXPECT_EQ(sd.bus, MediaBus::sd_reader);
  EXPECT_TRUE(sd.removable);  // an SD card, although the kernel flag says 0
  // The size file counts units of 512 bytes: 124735488 * 512 = 63864569856.
  EXPECT_EQ(sd.capacity_bytes, 124735488ull * 512);
  ASSERT_TRUE(sd.fingerprint);
  EXPECT_EQ(sd.fingerprint->fs_kind, "vfat");
  EXPECT_FALSE(sd.is_system || sd.hosts_app_data);

  const Device& nvme = got[1];
  EXPECT_EQ(nvme.model, "Samsung SSD 980 PRO 1TB");
  EXPECT_EQ(nvme.bus, MediaBus::internal);
  EXPECT_TRUE(nvme.is_system);  // / lies on it through the encrypted volume, /boot/efi directly
  EXPECT_FALSE(nvme.hosts_app_data);

  const Device& sata = got[2];
  // Vendor and model are joined after the padding is cut: "ATA     " and "WDC WD10EZEX-08W" leave
  // one space between them. nvme0n1 has no vendor file, so its model stands alone.
  EXPECT_EQ(sata.model, "ATA WDC WD10EZEX-08W");
  // The device folder of sda has no serial file; this one comes from the udev entry for 8:0.
  EXPECT_EQ(sata.serial, "WD-WCC6Y0");
  EXPECT_EQ(sata.bus, MediaBus::internal);
  // The folder given to the listing is mnt/data/varnel, which lies under the mount of sda2.
  EXPECT_TRUE(sata.hosts_app_data);
  EXPECT_FALSE(sata.is_system);
  ASSERT_TRUE(sata.fingerprint);  // sda1's mount point is missing: sda2 gives it
  EXPECT_EQ(sata.fingerprint->fs_kind, "ext4");

  const Device& usb = got[3];
  EXPECT_EQ(usb.model, "Generic Flash Disk");
  EXPECT_EQ(usb.serial, std::nullopt);
  EXPECT_EQ(usb.bus, MediaBus::usb);
  EXPECT_TRUE(usb.removable);
  EXPECT_EQ(usb.capacity_bytes, 60062500ull * 512);
  ASSERT_TRUE(usb.fingerprint);  // the first partition, although the second is mounted earlier
  EXPECT_EQ(usb.fingerprint->fs_kind, "vfat");
  EXPECT_EQ(usb.fingerprint->volume_label, "STICK ONE");
  EXPECT_TRUE(usb.fingerprint->used_bytes.has_value());

  const Device& empty = got[4];
  EXPECT_EQ(empty.model, "Unknown Media");
  EXPECT_EQ(empty.capacity_bytes, std::nullopt);
  EXPECT_EQ(empty.bus, MediaBus::usb);
  EXPECT_EQ(empty.fingerprint, std::nullopt);
}

TEST_F(FixtureMachine, MountPointsPlayTheDriveLetters) {
  const std::string m = (root_ / "mnt").string();
  // /run is absent because tmpfs lies on no disk, and mnt/loop because loop0 is not a listed disk.
  // mnt/missing stays, since a mount point counts even if its folder does not exist.
  std::vector<std::string> points{"/", "/boot/efi", m + "/missing", m + "/data", m + "/stick2", m + "/stick",
                                  m + "/with space"};
  if (nodes_) points.push_back(m + "/btrfs");
  EXPECT_EQ(list_drive_letters(roots_), points);
  struct Case {
    std::string point;
    std::vector<std::uint32_t> disks;
  };
  // The numbers are those of the disk listing, so {3} is sdb. A trailing slash does not matter,
  // and a path that is no mount point gives an empty list.
  const Case cases[] = {
      {"/", {1}},           {m + "/stick/", {3}}, {m + "/with space", {0}}, {m + "/data", {2}}, {"/run", {}},
      {m + "/loop", {}},    {m + "/nowhere", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(volume_disk_numbers(c.point, roots_), c.disks) << c.point;
  // A btrfs mount has a device number of its own: it lies on the stick by its source's node.
  if (nodes_) {
    EXPECT_EQ(volume_disk_numbers(m + "/btrfs", roots_), (std::vector<std::uint32_t>{3}));
  }
}

// Which disk a mount lies on, by the kernel's word only: the mount's device number, or the
// device number of the node a kernel block file system names as its source. A source text that
// merely names the medium (any FUSE mounter chooses it) places nothing.
TEST_F(FixtureMachine, AMountLiesOnADiskByTheKernelsWordOnly) {
  // One scan serves all cases, because only the mount lines differ between them.
  BlockTopology t = scan_block_devices(roots_);
  const std::string dev = (root_ / "dev").string();
  struct Case {
    std::string line;  // after "40 27 "
    std::vector<std::uint32_t> disks;
    bool needs_nodes = false;
  };
  const Case cases[] = {
      {"8:17 / /m rw - vfat /dev/sdb1 rw", {3}},                              // the partition's own number
      {"8:16 / /m rw - vfat /dev/anything rw", {3}},                          // the whole disk's
      {"0:50 / /m rw - fuse.sshfs /dev/sdb1 rw,user_id=1001,group_id=1001", {}},  // another user's name
      {"0:50 / /m rw - fuse /dev/sdb1 rw,user_id=1001,group_id=1001", {}},
      {"0:51 / /m rw - fuse.bindfs " + dev + "/stick-second rw,user_id=0,group_id=0", {}, true},
      {"0:52 / /m rw - fuseblk " + dev + "/stick-second rw,user_id=0,group_id=0", {}, true},
      {"0:53 / /m rw - tmpfs " + dev + "/stick-second rw", {}, true},          // needs no block device
      {"0:54 / /m rw - btrfs " + dev + "/sdb1 rw", {}},                       // the name, on a plain file
      {"0:55 / /m rw - btrfs " + dev + "/stick-second rw", {3}, true},         // the node's own number
      {"0:56 / /m rw - btrfs " + dev + "/loop-zero rw", {}, true},             // a node of no listed disk
      {"0:57 / /m rw - btrfs stick-second rw", {}, true},                     // no absolute path (below)
      {"253:0 / /m rw - ext4 /dev/mapper/cryptroot rw", {1}},                 // stacked on the NVMe disk
  };
  // The kernel keeps the source text the mounter gave, and a relative one names whatever the
  // current folder holds by that name: run from the folder that holds the stick's node.
  varnel::testing::InFolder in_dev(root_ / "dev");
  for (const Case& c : cases) {
    // Without the nodes, a case that expects an empty list would pass for the wrong reason, so
    // such cases are left out instead of run.
    if (c.needs_nodes && !nodes_) continue;
    auto entries = parse_mountinfo("40 27 " + c.line + "\n");
    ASSERT_EQ(entries.size(), 1u) << c.line;
    EXPECT_EQ(t.disks_of(entries[0]), c.disks) << c.line;
  }
  // The skip comes after the loop, so the cases that need no node have been checked by then.
  if (!nodes_) GTEST_SKIP() << "block device nodes cannot be made here (needs root): the node cases were left out";
}

TEST(SysfsRules, BlockFileSystemTypesFromTheKernelsList) {
  // Both the "nodev" lines and the empty line at the end must add nothing to the set.
  auto types = parse_block_fs_types("nodev\tsysfs\n\text4\nnodev\tfuse\n\tfuseblk\n\tbtrfs\n\n");
  EXPECT_EQ(types, (std::set<std::string, std::less<>>{"btrfs", "ext4", "fuseblk"}));
}

TEST_F(FixtureMachine, MediumMountsComeLastMountedFirstWithTheirIds) {
  std::vector<std::string> got;
  for (const MediumMount& mm : list_medium_mounts(roots_)) got.push_back(std::to_string(mm.mount_id) + " " + mm.device);
  std::vector<std::string> want{"34 179:1", "33 8:17", "32 8:18", "31 8:2", "30 8:1", "28 259:1", "27 253:0"};
  // Mount 35 is the latest of those that lie on a listed disk, so it goes to the front. Mount 36
  // is later still but lies on loop0 and stays out.
  if (nodes_) want.insert(want.begin(), "35 0:45");
  EXPECT_EQ(got, want);
}

// The folder lies under both / and /run, and the nearer mount decides. If / were taken, the NVMe
// disk would be marked.
TEST_F(FixtureMachine, AppDataOnAnUnlistedMountMarksNoDisk) {
  for (const Device& d : list_target_disks("/run/varnel", roots_)) EXPECT_FALSE(d.hosts_app_data) << d.os_path;
}

TEST(SysfsRules, LeftOutNamesAndBusPaths) {
  // The boot and rpmb areas begin like a card's own name, so the ending has to decide:
  // mmcblk0boot1 is left out while mmcblk1 below is kept.
  for (const char* name : {"loop0", "ram1", "zram0", "dm-3", "sr0", "fd0", "mmcblk0boot1", "mmcblk0rpmb"}) {
    EXPECT_TRUE(is_left_out(name)) << name;
  }
  for (const char* name : {"sda", "nvme0n1", "mmcblk1", "vda", "md0"}) EXPECT_FALSE(is_left_out(name)) << name;
  struct Case {
    const char* path;
    std::uint32_t type;
  };
  // The second path holds both a usb and an mmc_host part and gives the same type as the USB
  // stick, so usb has to win over mmc_host.
  const Case cases[] = {
      {"devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", 7},
      {"devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/mmc_host/mmc1/block/mmcblk1", 7},  // a USB card reader
      {"devices/pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0", 12},
      {"devices/pci0000:00/0000:00:1d.0/0000:03:00.0/nvme/nvme0/nvme0n1", 17},
      {"devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", 11},
      {"devices/virtual/block/md0", 14},
      {"devices/pci0000:00/0000:00:04.0/virtio2/block/vda", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(bus_type_from_device_path(c.path), c.type) << c.path;
}

TEST(Mountinfo, FieldsEscapesAndOptionalTags) {
  // Zero or more tags may stand before the lone "-", two in the first line and none in the last,
  // so the fields after it cannot be found by a fixed position. Escapes are octal: \040 is a space
  // and \134 a backslash. A line whose mount id is no number is dropped, and the last line counts
  // without a line break.
  auto entries = parse_mountinfo(
      "36 35 98:0 /mnt1 /mnt/a\\040b rw,noatime master:1 shared:2 - ext3 /dev/root rw,errors=continue\n"
      "bad\n"
      "x 35 8:2 / /y rw - vfat /dev/sda2 rw\n"
      "37 35 8:1 / /x rw - vfat /dev/sd\\134b1 rw");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].mount_id, 36u);
  EXPECT_EQ(entries[0].super_options, "rw,errors=continue");
  EXPECT_EQ(entries[1].mount_id, 37u);
  EXPECT_EQ(entries[0].device, "98:0");
  EXPECT_EQ(entries[0].mount_point, "/mnt/a b");
  EXPECT_EQ(entries[0].fs_type, "ext3");
  EXPECT_EQ(entries[0].source, "/dev/root");
  EXPECT_EQ(entries[1].source, "/dev/sd\\b1");
}

// The id is read from the options after the source, wherever it stands among them. An id of 0 is a
// real answer, distinct from no value. "10x1" must not be read as 10, and fusectl shows that a
// type beginning with "fuse" is not enough.
TEST(Mountinfo, TheUserWhoMountedAFuseFileSystem) {
  struct Case {
    std::string line;
    std::optional<std::uint32_t> owner;
  };
  const Case cases[] = {
      {"0:50 / /m rw - fuse.bindfs /dev/sdb1 rw,user_id=1001,group_id=1001,allow_other", 1001},
      {"0:50 / /m rw - fuse /x rw,group_id=5,user_id=0", 0},
      {"0:50 / /m rw - fuseblk /dev/sdb1 rw,user_id=0,group_id=0,default_permissions", 0},
      {"0:50 / /m rw - fuse.sshfs x rw,group_id=1001", std::nullopt},   // unsaid
      {"0:50 / /m rw - fuse.sshfs x rw,user_id=10x1", std::nullopt},    // unreadable
      {"0:50 / /m rw - fuse.sshfs x rw,user_id=", std::nullopt},
      {"0:50 / /m rw - tmpfs x rw,user_id=1001", std::nullopt},         // not FUSE
      {"0:50 / /m rw - fusectl x rw,user_id=1001", std::nullopt},
  };
  for (const Case& c : cases) {
    auto entries = parse_mountinfo("40 27 " + c.line + "\n");
    ASSERT_EQ(entries.size(), 1u) << c.line;
    EXPECT_EQ(fuse_owner(entries[0]), c.owner) << c.line;
  }
}

TEST(UdevDb, PropertiesAndEncodedTexts) {
  // The encoded text wins over the plain one when both exist. \x20 becomes a space, while the
  // cut-off \x2 stays as it is. A property with nothing after "=" is present and empty, unlike one
  // that is not there.
  auto props = parse_udev_properties("S:x\nE:ID_MODEL=My_Disk\nE:ID_MODEL_ENC=My\\x20Disk\\x2\nE:EMPTY=\nbroken\n");
  EXPECT_EQ(udev_text(props, "ID_MODEL"), "My Disk\\x2");
  EXPECT_EQ(udev_text(props, "EMPTY"), "");
  EXPECT_EQ(udev_text(props, "ID_SERIAL"), std::nullopt);
}

}  // namespace
}  // namespace varnel::linux_disks
