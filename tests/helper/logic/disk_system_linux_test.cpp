// The Linux stand-in for volume locking on a real block device: a loop device with a mounted
// file system, in a mount namespace of the test's own. The volume taken is the very mount that
// was judged, through a handle checked to be it; a path that now leads elsewhere takes nothing.
// Needs root; skipped otherwise.
#include "disk_system_linux.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "process/process.hpp"
#include "support/private_mounts_linux.hpp"

namespace varnel::helper {
namespace {

namespace fs = std::filesystem;
using testing::is_mounted;
using testing::mount_at;

bool run(const std::string& program, std::vector<std::string> args, std::string* out = nullptr) {
  auto r = process::run_captured({program, std::move(args)});
  if (!r || r->exit_code != 0) return false;
  if (out) *out = r->out;
  return true;
}

class LoopDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (!testing::private_mount_namespace()) GTEST_SKIP() << "no private mount namespace can be made here";
    dir_ = fs::temp_directory_path() / ("varnel-loop-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(dir_ / "mnt", ec);
    image_ = dir_ / "disk.img";
    if (!run("truncate", {"-s", "8M", image_.string()}) || !run("losetup", {"-f", "--show", image_.string()}, &device_)) {
      GTEST_SKIP() << "no loop devices here";
    }
    while (!device_.empty() && device_.back() == '\n') device_.pop_back();
    if (!run("mkfs.ext2", {"-q", "-F", device_}) || !run("mount", {device_, (dir_ / "mnt").string()})) {
      GTEST_SKIP() << "cannot make and mount a file system here";
    }
    auto m = mount_at((dir_ / "mnt").string());
    ASSERT_TRUE(m);
    judged_ = {m->mount_point, m->mount_id, m->device, {0}};
  }
  void TearDown() override {
    while (mount_at((dir_ / "mnt").string())) {
      if (!run("umount", {"-l", (dir_ / "mnt").string()})) break;
    }
    if (!device_.empty()) run("losetup", {"-d", device_});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_, image_;
  std::string device_;
  linux_disks::MediumMount judged_;
};

TEST_F(LoopDisk, MountedDiskIsBusyUntilTheJudgedMountIsTaken) {
  auto disks = new_linux_disk_system([&] { return std::vector{judged_}; });
  auto busy = disks->open_raw_disk(device_);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), EBUSY);

  EXPECT_EQ(disks->volume_names(), std::vector<std::string>{judged_.mount_point});
  EXPECT_EQ(disks->volume_disk_numbers(judged_.mount_point), std::vector<std::uint32_t>{0});
  auto volume = disks->open_volume(judged_.mount_point);
  ASSERT_TRUE(volume) << volume.error();
  ASSERT_TRUE(disks->lock_volume(*volume));
  ASSERT_TRUE(disks->dismount_volume(*volume));
  disks->close_volume(*volume);
  EXPECT_FALSE(is_mounted(judged_.mount_id));

  auto disk = disks->open_raw_disk(device_);
  ASSERT_TRUE(disk) << disk.error();
  EXPECT_EQ((*disk)->bytes_per_sector(), 512u);
  std::vector<std::byte> data(1 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(static_cast<unsigned char>(i * 7));
  ASSERT_TRUE((*disk)->write_all(data));
  ASSERT_TRUE((*disk)->sync());
  ASSERT_EQ((*disk)->seek(SeekOrigin::start, 0).value(), 0u);
  std::vector<std::byte> back(data.size());
  ASSERT_TRUE((*disk)->read_exact(back));
  EXPECT_EQ(back, data);

  // Held exclusively: a second opener is refused.
  auto second = disks->open_raw_disk(device_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), EBUSY);

  EXPECT_FALSE(disks->open_raw_disk(image_.string()));  // not a block device
}

// What the path names when the volume is opened is not what was judged: refused, and the mount
// stays where it is.
TEST_F(LoopDisk, APathThatNoLongerLeadsToTheJudgedMountTakesNothing) {
  const std::string mnt = judged_.mount_point;
  fs::create_directory(dir_ / "mnt" / "inner");
  fs::create_directory_symlink(dir_, dir_ / "way");
  fs::create_directory_symlink(dir_ / "mnt", dir_ / "link");
  struct Case {
    const char* what;
    std::string point;
    std::uint64_t mount_id;
    std::string device;
    int error;
  };
  const Case cases[] = {
      {"another mount's id", mnt, judged_.mount_id + 100000, judged_.device, kNotTheJudgedVolume},
      {"another device", mnt, judged_.mount_id, "1:3", kNotTheJudgedVolume},
      {"a folder inside the mount", mnt + "/inner", judged_.mount_id, judged_.device, kNotTheJudgedVolume},
      {"a link at the mount point", (dir_ / "link").string(), judged_.mount_id, judged_.device, ELOOP},
      {"a link on the way", (dir_ / "way" / "mnt").string(), judged_.mount_id, judged_.device, ELOOP},
  };
  for (const Case& c : cases) {
    linux_disks::MediumMount judged{c.point, c.mount_id, c.device, {0}};
    auto disks = new_linux_disk_system([&] { return std::vector{judged}; });
    ASSERT_EQ(disks->volume_names().size(), 1u);
    auto volume = disks->open_volume(c.point);
    ASSERT_FALSE(volume) << c.what;
    EXPECT_EQ(volume.error(), c.error) << c.what;
    EXPECT_TRUE(is_mounted(judged_.mount_id)) << c.what;
  }
  // A name that was not judged at all.
  auto disks = new_linux_disk_system([&] { return std::vector{judged_}; });
  disks->volume_names();
  auto other = disks->open_volume(dir_.string());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), kNotTheJudgedVolume);
  EXPECT_TRUE(is_mounted(judged_.mount_id));
}

// Two mounts at one point, both found on disks: only the one on top (the one the path reaches)
// is a volume there. Once it is gone, the name leads to the mount below, which is not taken by it.
TEST_F(LoopDisk, OnlyTheMountOnTopAtAPointIsTakenByItsName) {
  const std::string mnt = judged_.mount_point;
  ASSERT_TRUE(run("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", mnt}));
  auto top = mount_at(mnt);
  ASSERT_TRUE(top);
  const linux_disks::MediumMount over{mnt, top->mount_id, top->device, {1}};
  auto disks = new_linux_disk_system([&] { return std::vector{over, judged_}; });
  EXPECT_EQ(disks->volume_names(), std::vector<std::string>{mnt});
  EXPECT_EQ(disks->volume_disk_numbers(mnt), std::vector<std::uint32_t>{1});
  auto first = disks->open_volume(mnt);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(disks->dismount_volume(*first));
  EXPECT_FALSE(is_mounted(top->mount_id));
  auto again = disks->open_volume(mnt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kNotTheJudgedVolume);
  EXPECT_TRUE(is_mounted(judged_.mount_id));
}

// The disk held is described by its device number: the handle must be the judged device, and the
// record is the one listed now for that number.
TEST_F(LoopDisk, TheDiskHeldIsTheRecordListedForItsDeviceNumber) {
  ASSERT_TRUE(run("umount", {"-l", (dir_ / "mnt").string()}));
  std::ifstream dev_in("/sys/block/" + fs::path(device_).filename().string() + "/dev");
  std::string dev;
  std::getline(dev_in, dev);
  auto disks = new_linux_disk_system([] { return std::vector<linux_disks::MediumMount>{}; });
  auto raw = disks->open_raw_disk(device_);
  ASSERT_TRUE(raw) << raw.error();

  Device judged;
  judged.position_id = "PhysicalDrive4";
  judged.os_path = device_;
  judged.device_number = dev;
  judged.model = "Then";
  Device now = judged, other = judged;
  now.model = "Now";
  other.device_number = "1:3";
  other.model = "Another";
  auto listing = [](std::vector<Device> v) { return [v] { return Result<std::vector<Device>>(v); }; };

  // A disk whose device number was never read cannot be shown to be free.
  Device unknown = judged;
  unknown.device_number.clear();
  EXPECT_EQ(disks->holders(unknown, 4, false), std::vector<std::string>{"its device number is not known"});
  EXPECT_TRUE(disks->holders(judged, 4, true).empty());

  auto held = disks->held_disk(**raw, judged, listing({other, now}));
  ASSERT_TRUE(held) << held.error().detail;
  EXPECT_EQ(held->model, "Now");
  EXPECT_EQ(disks->held_disk(**raw, judged, listing({other})).error(),
            (HelperError{"RK-HELPER-MISMATCH", "media PhysicalDrive4 (device " + dev + ") is no longer listed"}));
  Device elsewhere = judged;
  elsewhere.device_number = "1:3";
  EXPECT_EQ(disks->held_disk(**raw, elsewhere, listing({now})).error(),
            (HelperError{"RK-HELPER-MISMATCH",
                         "the disk opened at " + device_ + " is device " + dev + ", not the disk checked (1:3)"}));
}

}  // namespace
}  // namespace varnel::helper
