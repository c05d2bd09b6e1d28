// The medium's volumes are the mounts the kernel places on it, and the helper detaches the very
// mount it judged. Root makes a stand-in USB stick (a loop device seen through a fixture sysfs and
// /dev, its mountinfo the process's own) with an ext2 file system mounted; a throw-away user
// brings a FUSE mount that claims the stick's name, or swaps a folder on the stick's mount path
// with a link to a folder that holds a mount of root's. Needs root, loop devices, mkfs.ext2 and
// (for the FUSE case) fusermount3; skips with a line otherwise.
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "disk_target.hpp"
#include "enumerate/enumerator.hpp"
#include "process/process.hpp"
#include "support/fuse_mount_linux.hpp"
#include "support/other_user_racer_linux.hpp"
#include "support/private_mounts_linux.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_user_linux.hpp"

namespace varnel::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kRaceRuns = 200;

bool run(const std::string& program, std::vector<std::string> args, std::string* out = nullptr) {
  auto r = process::run_captured({program, std::move(args)});
  if (!r || r->exit_code != 0) return false;
  if (out) *out = r->out;
  return true;
}

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class StandInStick : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (loop device, mount namespace); skipped";
    if (!private_mount_namespace()) GTEST_SKIP() << "no private mount namespace can be made here; skipped";
    if (!user.made()) GTEST_SKIP() << "useradd could not make a throw-away user; skipped";
    ASSERT_FALSE(area.path().empty());
    ::chmod(area.path().c_str(), 0755);
    const fs::path image = area.path() / "stick.img";
    if (!run("truncate", {"-s", "16M", image.string()}) || !run("losetup", {"-f", "--show", image.string()}, &loop_)) {
      GTEST_SKIP() << "no loop device could be set up; skipped";
    }
    loop_ = trimmed(loop_);
    if (!run("mkfs.ext2", {"-q", "-F", loop_})) GTEST_SKIP() << "mkfs.ext2 failed; skipped";
    std::ifstream dev_in("/sys/block/" + fs::path(loop_).filename().string() + "/dev");
    std::string dev;
    std::getline(dev_in, dev);

    // The fixture: one USB disk "sdz", which is the loop device; the mounts are this process's own.
    const fs::path fx = area.path() / "disks";
    const std::string usb = "sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
    write_file(fx / usb / "vendor", "Kingfast\n");
    write_file(fx / usb / "model", "Pocket Drive\n");
    write_file(fx / usb / "block/sdz/dev", dev + "\n");
    write_file(fx / usb / "block/sdz/removable", "1\n");
    write_file(fx / usb / "block/sdz/size", "32768\n");
    fs::create_directory_symlink("../../../6:0:0:0", fx / usb / "block/sdz/device");
    fs::create_directories(fx / "sys/block");
    fs::create_directory_symlink("../" + usb.substr(4) + "/block/sdz", fx / "sys/block/sdz");
    fs::create_directories(fx / "udev");
    fs::create_symlink("/proc/self/mountinfo", fx / "mountinfo");
    fs::create_directories(fx / "dev");
    fs::create_symlink(loop_, fx / "dev/sdz");
    ::setenv("VARNEL_FIXTURE_DISKS", fx.c_str(), 1);

    for (const Device& d : list_target_disks(area.path())) {
      if (d.os_path == (fx / "dev/sdz").string()) stick_ = d;
    }
    ASSERT_EQ(stick_.os_path, (fx / "dev/sdz").string()) << "the fixture shows no stick";
  }
  void TearDown() override {
    ::unsetenv("VARNEL_FIXTURE_DISKS");
    for (const fs::path& p : mounted_) {
      while (::umount2(p.c_str(), MNT_DETACH) == 0) {
      }
    }
    if (!loop_.empty()) run("losetup", {"-d", loop_});
  }

  // The stick's file system mounted at `at` (a folder, reached without links: `at` may be
  // "/proc/self/fd/N/name"); its mount id.
  std::uint64_t mount_stick(const fs::path& at, const fs::path& shown) {
    if (::mount(loop_.c_str(), at.c_str(), "ext2", 0, nullptr) != 0) return 0;
    mounted_.push_back(shown);
    auto m = mount_at(shown.string());
    return m ? m->mount_id : 0;
  }

  static inline ThrowawayUser user;
  TempDir area{"varnel-medium"};
  std::string loop_;
  Device stick_;
  std::vector<fs::path> mounted_;
};

// The stick's own mount is taken and the write goes on; another user's FUSE mount that names
// the stick as its source is neither in the way nor unmounted.
TEST_F(StandInStick, ItsOwnMountIsTakenAndAClaimOfItsNameIsLeftAlone) {
  const fs::path media = area.path() / "media";
  fs::create_directories(media / "STICK");
  const std::uint64_t stick = mount_stick(media / "STICK", media / "STICK");
  ASSERT_NE(stick, 0u);

  if (!fs::exists("/usr/bin/fusermount3")) GTEST_SKIP() << "fusermount3 is not installed; skipped";
  ASSERT_TRUE(open_fuse_to_users(area.path(), false));
  const fs::path theirs = area.path() / "theirs";
  fs::create_directories(theirs / "claim");
  ASSERT_EQ(::chown(theirs.c_str(), user.uid(), user.gid()), 0);
  ASSERT_EQ(::chown((theirs / "claim").c_str(), user.uid(), user.gid()), 0);
  auto claim = users_bare_fuse(user, theirs / "claim", "fsname=/dev/sdz,subtype=claim");
  ASSERT_TRUE(claim) << "fusermount3 did not mount as the other user";
  mounted_.push_back(theirs / "claim");
  ASSERT_EQ(claim->source, "/dev/sdz");

  auto opened = helper::open_disk_locked(stick_);
  ASSERT_TRUE(opened) << opened.error().code << " " << opened.error().detail;
  EXPECT_FALSE(is_mounted(stick));
  EXPECT_TRUE(is_mounted(claim->mount_id));

  std::vector<std::byte> data(1 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(static_cast<unsigned char>(i * 13 + 1));
  ASSERT_TRUE(opened->target->write_all(data));
  ASSERT_TRUE(opened->target->sync());
  ASSERT_EQ(opened->target->seek(SeekOrigin::start, 0).value(), 0u);
  std::vector<std::byte> back(data.size());
  ASSERT_TRUE(opened->target->read_exact(back));
  EXPECT_EQ(back, data);
}

// The other user swaps a folder of theirs on the stick's mount path with a link to a folder that
// holds a mount of root's, as fast as they can, while the helper takes the stick again and again.
// Root's mount is never unmounted; each run takes the stick's own mount or refuses with
// RK-MEDIA-BUSY naming the volume.
TEST_F(StandInStick, ALinkSwappedOntoTheMountPathNeverMovesTheUnmount) {
  // Root's mount, in a folder of root's.
  const fs::path precious = area.path() / "root-side" / "stick";
  fs::create_directories(precious);
  ASSERT_EQ(::mount("tmpfs", precious.c_str(), "tmpfs", 0, "size=64k"), 0);
  mounted_.push_back(precious);
  const std::uint64_t root_mount = mount_at(precious.string()).value().mount_id;

  // The user's folder: "way" (a folder holding the stick's mount point) and "link" (to root's side).
  const fs::path u = area.path() / "u";
  fs::create_directories(u / "way" / "stick");
  fs::create_directory_symlink(area.path() / "root-side", u / "link");
  ASSERT_EQ(::chown(u.c_str(), user.uid(), user.gid()), 0);
  ASSERT_EQ(::chown((u / "way").c_str(), user.uid(), user.gid()), 0);
  ASSERT_EQ(::lchown((u / "link").c_str(), user.uid(), user.gid()), 0);
  // Root keeps the folder itself open, so the stick is mounted in it wherever its name has gone.
  const int way = ::open((u / "way").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(way, 0);
  const fs::path at = "/proc/self/fd/" + std::to_string(way) + "/stick";

  const std::string a = (u / "way").string(), b = (u / "link").string();
  Racer racer(
      user, [] { return true; },
      [&] { (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE); });
  ASSERT_TRUE(racer.running());

  int taken = 0, refused = 0;
  for (int i = 0; i < kRaceRuns; ++i) {
    if (::mount(loop_.c_str(), at.c_str(), "ext2", 0, nullptr) != 0) FAIL() << "mount the stick: errno " << errno;
    auto opened = helper::open_disk_locked(stick_);
    ASSERT_TRUE(is_mounted(root_mount)) << "root's mount was unmounted in run " << i;
    if (opened) {
      ++taken;
      opened->target.reset();
    } else {
      ++refused;
      EXPECT_EQ(opened.error().code, "RK-MEDIA-BUSY") << opened.error().detail;
      EXPECT_TRUE(opened.error().detail.starts_with("open volume " + a + "/stick: ") ||
                  opened.error().detail.starts_with("open volume " + b + "/stick: "))
          << opened.error().detail;
      // Nothing was taken: the stick is unmounted here, through the handle root holds.
      ASSERT_EQ(::umount2(at.c_str(), 0), 0) << "run " << i << ": errno " << errno;
    }
  }
  ::close(way);
  std::printf("%d runs: %d took the stick, %d refused\n", kRaceRuns, taken, refused);
  EXPECT_TRUE(is_mounted(root_mount));
}

}  // namespace
}  // namespace varnel::testing
