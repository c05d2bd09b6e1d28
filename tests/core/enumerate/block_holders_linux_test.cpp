// What holds a disk apart from its mounts, on a fixture machine: a sysfs tree (the disk's
// partitions and holders by device number, loop devices and their backing files), /proc/swaps and
// mountinfo texts, and device nodes made with mknod in the test's folder (a node's device number
// is what counts, no device is needed behind it). Needs root for mknod; skips otherwise.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>

#include "enumerate/linux/block_holders.hpp"
#include "enumerate/linux/swaps.hpp"
#include "support/temp_dir.hpp"

namespace varnel::linux_disks {
namespace {

namespace fs = std::filesystem;

TEST(Swaps, TheNamesOfTheActiveAreas) {
  EXPECT_EQ(parse_swaps("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
                        "/dev/sdz2                               partition\t16380\t\t0\t\t-2\n"
                        "/media/my\\040stick/swap\\134file       file\t\t1024\t\t0\t\t-3\n"
                        "\n"),
            (std::vector<std::string>{"/dev/sdz2", "/media/my stick/swap\\file"}));
  EXPECT_TRUE(parse_swaps("Filename\tType\tSize\tUsed\tPriority\n").empty());
  EXPECT_TRUE(parse_swaps("").empty());
}

class HolderMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (mknod); skipped";
    root_ = dir_.path();
    roots_ = {root_ / "sys", root_ / "swaps", root_ / "mountinfo"};
    // The disk 8:16 with two partitions; device-mapper on the disk, md on its first partition.
    write("sys/dev/block/8:16/sdz1/partition", "1\n");
    write("sys/dev/block/8:16/sdz1/dev", "8:17\n");
    write("sys/dev/block/8:16/sdz2/partition", "2\n");
    write("sys/dev/block/8:16/sdz2/dev", "8:18\n");
    write("sys/dev/block/8:16/queue/rotational", "0\n");  // not a partition
    write("sys/dev/block/8:16/holders/dm-3", "");
    write("sys/dev/block/8:17/holders/md127", "");
    write("sys/block/dm-3/dm/name", "vg-data\n");
    fs::create_directories(root_ / "sys/block/md127");
    node("nodes/sdz1", 8, 17);
    node("nodes/with space", 8, 17);
    node("nodes/sdz2", 8, 18);
    node("nodes/other", 8, 33);
    node("fuse/sdz", 8, 16);
    write("files/image", "x");
    // Loop devices: over a partition, over another disk, over a name on a FUSE mount (never looked
    // at), over a file (on the folder's own file system), and one not set up.
    backing("loop4", root_ / "nodes/sdz2");
    backing("loop6", root_ / "nodes/other");
    backing("loop7", root_ / "fuse/sdz");
    backing("loop5", root_ / "files/image");
    fs::create_directories(root_ / "sys/block/loop8");
    write("sys/block/sda/dev", "8:0\n");
    write("swaps", "Filename\tType\tSize\tUsed\tPriority\n" + (root_ / "nodes/with\\040space").string() +
                       "\tpartition\t16380\t0\t-2\n" + (root_ / "nodes/other").string() + "\tpartition\t1\t0\t-3\n" +
                       (root_ / "files/image").string() + "\tfile\t1\t0\t-4\n");
    write("mountinfo", "50 1 0:60 / " + (root_ / "fuse").string() + " rw - fuse.sshfs host:/ rw,user_id=1000\n");
  }

  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  void node(const std::string& rel, unsigned major_number, unsigned minor_number) {
    fs::create_directories((root_ / rel).parent_path());
    ASSERT_EQ(::mknod((root_ / rel).c_str(), S_IFBLK | 0600, makedev(major_number, minor_number)), 0);
  }
  void backing(const std::string& loop, const fs::path& file) {
    write("sys/block/" + loop + "/loop/backing_file", file.string() + "\n");
  }

  testing::TempDir dir_{"varnel-holders"};
  fs::path root_;
  HolderRoots roots_;
};

TEST_F(HolderMachine, EveryHolderOfTheDiskOrItsPartitionsIsNamed) {
  EXPECT_EQ(disk_and_partitions("8:16", roots_), (std::vector<std::string>{"8:16", "8:17", "8:18"}));
  EXPECT_EQ(block_holders("8:16", roots_),
            (std::vector<std::string>{
                "dm-3 (vg-data) is stacked on it",
                "md127 is stacked on it",
                "loop device /dev/loop4 is set up over it (" + (root_ / "nodes/sdz2").string() + ")",
                "swap is active on it (" + (root_ / "nodes/with space").string() + ")",
            }));
  // Nothing of the other disks, and nothing of a disk without a sysfs entry.
  EXPECT_TRUE(block_holders("8:0", roots_).empty());
}

// A file on the disk's own file system holds it too: the disk here is the one the test's folder
// lies on.
TEST_F(HolderMachine, ALoopDeviceOrSwapFileOverAFileOnTheDiskHoldsIt) {
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "files/image").c_str(), &st), 0);
  const std::string own = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  EXPECT_EQ(block_holders(own, roots_),
            (std::vector<std::string>{
                "loop device /dev/loop5 is set up over a file on it (" + (root_ / "files/image").string() + ")",
                "swap file " + (root_ / "files/image").string() + " on it is active",
            }));
}

}  // namespace
}  // namespace varnel::linux_disks
