#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fatal_exit.hpp"
#include "file_target.hpp"
#include "os/file.hpp"

namespace varnel::helper {
namespace {

TEST(FileTargetLinux, LinksAndSpecialFilesAreRefusedUntouched) {
  auto dir = std::filesystem::temp_directory_path() / ("varnel-file-target-links-" + std::to_string(::getpid()));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  {
    auto f = os::File::open(dir / "precious", os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(std::string_view("keep me")));
  }
  std::filesystem::create_symlink(dir / "precious", dir / "link", ec);
  ASSERT_FALSE(ec);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  const HelperError denied{"RK-HELPER-DENIED", "filetest target is not a regular file"};
  for (const char* name : {"link", "fifo"}) {
    auto r = open_file_target(os::path_to_utf8(dir / name), *PinnedFolder::open(dir));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), denied) << name;
  }
  auto dev = open_file_target("/dev/null", *PinnedFolder::open("/dev"));
  ASSERT_FALSE(dev);
  EXPECT_EQ(dev.error(), denied);
  // Nor does the failure log follow a planted link.
  std::filesystem::create_symlink(dir / "precious", dir / "helper-ab.log", ec);
  append_helper_log(*PinnedFolder::open(dir), "helper-ab.log", "RK-X", "y");
  EXPECT_EQ(os::read_file(dir / "precious").value(), "keep me");
  std::filesystem::remove_all(dir, ec);
}

// A folder every user may write holds other users' files: it is never taken as the ticket's.
TEST(FileTargetLinux, AFolderEveryoneMayWriteIsNotTaken) {
  auto dir = std::filesystem::temp_directory_path() / ("varnel-shared-folder-" + std::to_string(::getpid()));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  auto folder = PinnedFolder::open(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "folder is writable by every user");
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace varnel::helper
