/*
 * Takes open_file_target through its results on a temporary folder: a regular file is created,
 * written, read back and emptied on the next open, while a directory or a path through absent
 * folders yields an error. Each test pins the same folder that its target path starts from.
 */
#include "file_target.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "os/file.hpp"
#include "support/temp_dir.hpp"

namespace varnel::helper {
namespace {

class FileTarget : public ::testing::Test {
 protected:
  std::string path(const char* name) { return os::path_to_utf8(dir_ / name); }
  PinnedFolder folder() {
    auto f = PinnedFolder::open(dir_);
    EXPECT_TRUE(f) << f.error().text();
    return std::move(*f);
  }
  varnel::testing::TempDir tmp_{"varnel-file-target"};
  // Must stay declared after tmp_, since members are initialised in that order and this one reads
  // tmp_.
  std::filesystem::path dir_ = tmp_.path();
};

TEST_F(FileTarget, CreatesOrEmptiesARegularFile) {
  auto p = path("image.bin");
  {
    auto t = open_file_target(p, folder(), *served_user());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->alignment, 1u);
    std::string data = "hello world";
    ASSERT_TRUE(t->target->write_all(std::as_bytes(std::span(data))));
    ASSERT_TRUE(t->target->sync());
    // Of the 11 bytes, seeking to 6 leaves the 5 of "world"; the next read finds the end and gives
    // 0, and two back from the end is 9.
    EXPECT_EQ(t->target->seek(SeekOrigin::start, 6).value(), 6u);
    std::byte buf[16];
    EXPECT_EQ(t->target->read(buf).value(), 5u);
    EXPECT_EQ(t->target->read(buf).value(), 0u);
    EXPECT_EQ(t->target->seek(SeekOrigin::end, -2).value(), 9u);
  }
  EXPECT_EQ(os::read_file(dir_ / "image.bin").value(), "hello world");
  {
    // Nothing is written this time, so the empty file below shows that opening alone discards the
    // old content.
    auto t = open_file_target(p, folder(), *served_user());
    ASSERT_TRUE(t);
  }
  EXPECT_EQ(os::read_file(dir_ / "image.bin").value(), "");
}

TEST_F(FileTarget, ADirectoryIsNeverAccepted) {
  std::error_code ec;
  std::filesystem::create_directory(dir_ / "sub", ec);
  auto r = open_file_target(path("sub"), folder(), *served_user());
  ASSERT_FALSE(r);
  // Either the open fails or the regular-file test does.
  EXPECT_TRUE((r.error().code == "RK-WRITE-IO" && r.error().detail.starts_with("create target: ")) ||
              r.error() == (HelperError{"RK-HELPER-DENIED", "filetest target is not a regular file"}))
      << r.error().code << " " << r.error().detail;
}

// Only the last part of a path may be created; absent folders before it are an error.
TEST_F(FileTarget, MissingFolderFailsToCreate) {
  auto r = open_file_target(path("no/such/file"), folder(), *served_user());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "RK-WRITE-IO");
  EXPECT_TRUE(r.error().detail.starts_with("create target: ")) << r.error().detail;
}

}  // namespace
}  // namespace varnel::helper
