// Files this program writes are never written through a link: a symbolic link at the name, a
// hard link to another file, a FIFO or a device there is refused before a byte changes, in every
// mode that may write. Files named from outside are read only when they are regular files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "os/file.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace varnel::os;

namespace {

constexpr std::string_view kPrecious = "precious bytes";

struct WriteMode {
  const char* name;
  OpenMode mode;
};
constexpr WriteMode kWriteModes[] = {
    {"write_truncate", OpenMode::write_truncate}, {"write_existing", OpenMode::write_existing},
    {"create_new", OpenMode::create_new},         {"append", OpenMode::append},
    {"read_write", OpenMode::read_write},
};

class FileLinks : public ::testing::Test {
 protected:
  FileLinks() {
    auto f = File::open(precious, OpenMode::create_new);
    EXPECT_TRUE(f && f->write_all(kPrecious));
  }
  // Tries every write mode at `name` and expects each refused, with the precious file as it was.
  void expect_refused_in_every_mode(const fs::path& name) {
    for (const WriteMode& m : kWriteModes) {
      SCOPED_TRACE(m.name);
      auto f = File::open(name, m.mode);
      EXPECT_FALSE(f.has_value());
      if (f) (void)f->write_all("written through");
      EXPECT_EQ(read_file(precious).value_or("<gone>"), kPrecious);
    }
  }
  varnel::testing::TempDir dir{"varnel-file-links"};
  fs::path precious = dir.path() / "precious";
};

TEST_F(FileLinks, ASymbolicLinkAtTheNameIsRefused) {
  fs::create_symlink(precious, dir.path() / "log");
  expect_refused_in_every_mode(dir.path() / "log");
  EXPECT_EQ(File::open(dir.path() / "log", OpenMode::append).error().code, ELOOP);
  // A link to a name that does not exist yet creates nothing at its target either.
  fs::create_symlink(dir.path() / "not-yet", dir.path() / "dangling");
  expect_refused_in_every_mode(dir.path() / "dangling");
  EXPECT_FALSE(fs::exists(dir.path() / "not-yet"));
}

TEST_F(FileLinks, AHardLinkedFileIsRefusedAndNotEmptied) {
  fs::create_hard_link(precious, dir.path() / "second-name");
  expect_refused_in_every_mode(dir.path() / "second-name");
  EXPECT_EQ(File::open(dir.path() / "second-name", OpenMode::write_truncate).error().text(),
            "the file has more than one link");
}

TEST_F(FileLinks, FifosAndDevicesAreRefusedWithoutWaiting) {
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  expect_refused_in_every_mode(fifo);
  for (const fs::path& p : {fifo, fs::path("/dev/zero"), fs::path("/dev/null")}) {
    SCOPED_TRACE(p.string());
    auto f = File::open(p, OpenMode::read_regular);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().text(), "not a regular file");
  }
  EXPECT_EQ(File::open(dir.path(), OpenMode::read_regular).error().code, EISDIR);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(FileLinks, OwnRegularFilesStillWorkInEveryMode) {
  const fs::path own = dir.path() / "own";
  {
    auto f = File::open(own, OpenMode::create_new);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all("0123456789"));
  }
  {
    auto f = File::open(own, OpenMode::append);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all("A"));
  }
  EXPECT_EQ(read_file(own).value(), "0123456789A");
  {
    auto f = File::open(own, OpenMode::read_write);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size().value(), 11u);
  }
  {
    auto f = File::open(own, OpenMode::write_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all("new"));
  }
  EXPECT_EQ(read_file(own).value(), "new");
  // Blocking reads after the check: a regular file reads to its end as usual.
  auto r = File::open(own, OpenMode::read_regular);
  ASSERT_TRUE(r);
  std::byte buf[8];
  EXPECT_EQ(r->read_full(buf).value(), 3u);
  // A link to a file is fine for reading a file named from outside.
  fs::create_symlink(own, dir.path() / "to-own");
  EXPECT_TRUE(File::open(dir.path() / "to-own", OpenMode::read_regular));
}

}  // namespace
