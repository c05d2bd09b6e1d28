// The walk to a folder of the user's own judges each place by the mount it lies on as the kernel's
// mount table lists it, read through a reader the test gives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "enumerate/linux/mountinfo.hpp"
#include "places/folder_walk_linux.hpp"
#include "places/mount_table_linux.hpp"
#include "support/temp_dir.hpp"

namespace varnel::app {
namespace {

namespace fs = std::filesystem;

std::string own_mount_table() {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The table without the line of mount `id`.
std::string table_without(const std::string& table, std::uint64_t id) {
  std::istringstream lines(table);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    const auto entries = linux_disks::parse_mountinfo(line + "\n");
    if (entries.size() == 1 && entries[0].mount_id == id) continue;
    out += line + "\n";
  }
  return out;
}

// Another user may lay a FUSE mount of theirs over a folder for the walk's look, reporting root
// as owner and mode 0700, and take it away before the table is read: the mount id the look saw
// is then one the table does not list, and what the place showed cannot be believed. It refuses
// the folder as a mount whose owner the system does not name. Where there is no table at all (no
// /proc), the owners and modes alone are judged.
TEST(FolderWalk, APlaceOnAMountTheTableDoesNotListIsRefused) {
  varnel::testing::TempDir tmp("varnel-walk");
  const fs::path folder = tmp.path() / "own";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  struct statx st {};
  ASSERT_EQ(::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st), 0);
  if ((st.stx_mask & STATX_MNT_ID) == 0) GTEST_SKIP() << "the system tells no mount ids; skipped";
  const std::string all = own_mount_table();
  if (all.empty()) GTEST_SKIP() << "no mount table (/proc) here; skipped";
  const std::string without = table_without(all, st.stx_mnt_id);
  ASSERT_NE(without, all) << "the table does not list the temporary folder's mount " << st.stx_mnt_id;

  struct Case {
    const char* what;
    std::string table;
    bool refused;
  } cases[] = {
      {"the table lists it", all, false},
      {"the table does not list it", without, true},
      {"there is no table", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int reads = 0;
    MountTable mounts([&] {
      ++reads;
      return c.table;
    });
    auto walked = walk_to_own_folder(folder, static_cast<std::uint32_t>(::geteuid()), false, mounts);
    EXPECT_GE(reads, 1);
    if (!c.refused) {
      EXPECT_TRUE(walked) << walked.error().reason;
      continue;
    }
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().kind, FolderProblem::Kind::refused);
    EXPECT_TRUE(walked.error().reason.ends_with(" lies on a FUSE mount whose owner the system does not name"))
        << walked.error().reason;
  }
}

}  // namespace
}  // namespace varnel::app
