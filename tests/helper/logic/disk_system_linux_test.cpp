// The Linux stand-in for volume locking on a real block device: a loop device with a mounted
// file system. Needs root; skipped otherwise.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "disk_system.hpp"
#include "process/process.hpp"

namespace varnel::helper {
namespace {

namespace fs = std::filesystem;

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
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) run("umount", {(dir_ / "mnt").string()});
    if (!device_.empty()) run("losetup", {"-d", device_});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_, image_;
  std::string device_;
  bool mounted_ = false;
};

TEST_F(LoopDisk, MountedDiskIsBusyUntilItsVolumeIsTaken) {
  DiskSystem& disks = platform_disk_system();
  auto busy = disks.open_raw_disk(device_);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), EBUSY);

  auto volume = disks.open_volume((dir_ / "mnt").string());
  ASSERT_TRUE(volume);
  ASSERT_TRUE(disks.lock_volume(*volume));
  ASSERT_TRUE(disks.dismount_volume(*volume));
  mounted_ = false;
  disks.close_volume(*volume);

  auto disk = disks.open_raw_disk(device_);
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
  auto second = disks.open_raw_disk(device_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), EBUSY);

  EXPECT_FALSE(disks.open_raw_disk(image_.string()));  // not a block device
}

}  // namespace
}  // namespace varnel::helper
