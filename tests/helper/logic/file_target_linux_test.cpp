/*
 * Exercises, on the real file system, which file kinds and owners are accepted for a filetest
 * target, a ticket and the ticket's folder. The first test hands links, a fifo and a device to
 * open_file_target, expects the same refusal for each, and then checks that the linked file kept
 * its content. The second runs three ownership checks over one folder and one open file whose
 * owner and mode change from row to row, which takes root.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fatal_exit.hpp"
#include "file_target.hpp"
#include "served_user.hpp"
#include "os/file.hpp"

namespace varnel::helper {
namespace {

TEST(FileTargetLinux, LinksAndSpecialFilesAreRefusedUntouched) {
  auto dir = std::filesystem::temp_directory_path() / ("varnel-file-target-links-" + std::to_string(::getpid()));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  {
    // The text in `precious` is the witness for both links below: emptying it through `link` or
    // appending to it through the log's link would change what the last read finds.
    auto f = os::File::open(dir / "precious", os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(std::string_view("keep me")));
  }
  std::filesystem::create_symlink(dir / "precious", dir / "link", ec);
  ASSERT_FALSE(ec);
  // No process holds the other end of this fifo, so a plain blocking open for reading or writing
  // alone would hang here instead of returning an error.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  const HelperError denied{"RK-HELPER-DENIED", "filetest target is not a regular file"};
  for (const char* name : {"link", "fifo"}) {
    auto r = open_file_target(os::path_to_utf8(dir / name), *PinnedFolder::open(dir), *served_user());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), denied) << name;
  }
  // Pinning /dev puts the device inside the given folder, so the refusal must come from the kind
  // of file and not from its place.
  auto dev = open_file_target("/dev/null", *PinnedFolder::open("/dev"), *served_user());
  ASSERT_FALSE(dev);
  EXPECT_EQ(dev.error(), denied);
  // Nor does the failure log follow a planted link.
  std::filesystem::create_symlink(dir / "precious", dir / "helper-ab.log", ec);
  append_helper_log(*PinnedFolder::open(dir), "helper-ab.log", "RK-X", "y");
  EXPECT_EQ(os::read_file(dir / "precious").value(), "keep me");
  std::filesystem::remove_all(dir, ec);
}

// An accepted status becomes the empty string, so one text column in the table can state both
// outcomes.
std::string refusal(const HelperStatus& s) { return s ? "" : s.error().code + " " + s.error().detail; }

// Whose files the helper accepts as the served user's: the owner must be that user, nobody else
// may write the ticket or its folder, and a file target carries no set-ID bit.
TEST(FileTargetLinux, OnlyTheServedUsersOwnFilesAreTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user; skipped";
  const std::uint32_t user = 4242;
  const ServedUser served{user};
  auto dir = std::filesystem::temp_directory_path() / ("varnel-served-user-" + std::to_string(::getpid()));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir / "folder", ec);
  // The descriptor stays open across the rows: owner and mode belong to the file, so fchown and
  // fchmod take effect without reopening it.
  const int fd = ::open((dir / "file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct Case {
    uid_t owner;
    mode_t mode;
    std::string folder_refusal;  // check_ticket_folder's code and detail; empty: accepted
    std::string ticket_refusal;  // check_ticket's
    bool target_taken;           // check_target_owner
  };
  const std::string other = " belongs to user 0, not to user 4242";
  const std::string shared = " is writable by others than user 4242";
  // Others may read (0755) but not write: 0770 fails on the group's write bit, 0702 on that of
  // others. The target check ignores those bits and looks at owner and set-ID bits instead, so
  // 0770 is still a target while 04700 is only a ticket.
  const Case cases[] = {
      {user, 0700, "", "", true},
      {user, 0755, "", "", true},
      {0, 0700, "RK-HELPER-DENIED ticket folder" + other, "RK-HELPER-DENIED ticket" + other, false},
      {user, 0770, "RK-HELPER-DENIED ticket folder" + shared, "RK-HELPER-DENIED ticket" + shared, true},
      {user, 0702, "RK-HELPER-DENIED ticket folder" + shared, "RK-HELPER-DENIED ticket" + shared, true},
      {user, 04700, "", "", false},
      {user, 02700, "", "", false},
      {0, 04755, "RK-HELPER-DENIED ticket folder" + other, "RK-HELPER-DENIED ticket" + other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.owner) + " " + std::to_string(c.mode));
    ASSERT_EQ(::chown((dir / "folder").c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    // The mask keeps set-ID bits off the folder: 04700 gives it 0700.
    ASSERT_EQ(::chmod((dir / "folder").c_str(), c.mode & 0777), 0);
    ASSERT_EQ(::fchown(fd, c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::fchmod(fd, c.mode), 0);  // after the chown, which clears the set-ID bits
    auto folder = PinnedFolder::open(dir / "folder");
    ASSERT_TRUE(folder);
    EXPECT_EQ(refusal(check_ticket_folder(*folder, served)), c.folder_refusal);
    EXPECT_EQ(refusal(check_ticket(fd, served)), c.ticket_refusal);
    EXPECT_EQ(refusal(check_target_owner(fd, served)),
              c.target_taken ? "" : "RK-HELPER-DENIED filetest target is not the user's");
  }
  ::close(fd);
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace varnel::helper
