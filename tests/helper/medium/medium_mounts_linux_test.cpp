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
#include "stand_in_stick.hpp"
#include "support/fuse_mount_linux.hpp"
#include "support/other_user_racer_linux.hpp"

namespace varnel::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kRaceRuns = 200;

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
