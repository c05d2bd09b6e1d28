/*
 * Checks file access, replacement, path conversion, error text and environment reads against the
 * real system. The file tests work in a new folder of their own, and those that open files let the
 * File objects go out of scope before cleanup.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "os/env.hpp"
#include "os/file.hpp"
#include "os/io_error.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace varnel::os;

namespace {
fs::path scratch(const char* name) {
  fs::path d = fs::temp_directory_path() / (std::string("varnel-os-") + name + "-" + varnel::testing::random_suffix());
  EXPECT_TRUE(fs::create_directory(d)) << d;  // a new folder of this run's own
  return d;
}
}  // namespace

TEST(Os, MissingFileGivesSystemTextWithNumber) {
  fs::path d = scratch("missing");
  auto f = File::open(d / "nope", OpenMode::read);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().code, 2);  // ENOENT and ERROR_FILE_NOT_FOUND are both 2
  const std::string text = f.error().text();
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  // The text must hold the system's own words before the number, not the suffix alone.
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  EXPECT_EQ(custom_error("failed to fill whole buffer").text(), "failed to fill whole buffer");
  // The error_code overload keeps a failed cleanup from throwing and failing the test.
  std::error_code ec;
  fs::remove_all(d, ec);
}

TEST(Os, ReplaceMovesAnOpenFileOverTheDestination) {
  fs::path d = scratch("replace");
  {
    {
      // The destination must already exist with other content, and its File is out of scope before
      // the replacement.
      auto dest = File::open(d / "dest", OpenMode::write_truncate);
      ASSERT_TRUE(dest.has_value());
      ASSERT_TRUE(dest->write_all("old").has_value());
    }
    auto part = File::open(d / "dest.part", OpenMode::write_truncate);
    ASSERT_TRUE(part.has_value());
    ASSERT_TRUE(part->write_all("new bytes").has_value());
    // The part file is still open (as a download keeps it) while it replaces the destination.
    auto r = replace_file(d / "dest.part", d / "dest");
    ASSERT_TRUE(r.has_value()) << r.error().text();
  }
  EXPECT_EQ(read_file(d / "dest").value(), "new bytes");
  EXPECT_FALSE(fs::exists(d / "dest.part"));
  std::error_code ec;
  fs::remove_all(d, ec);
}

TEST(Os, FileReadSeekSizeAndUtf8Paths) {
  fs::path d = scratch("rw");
  fs::path p = d / path_from_utf8("caf\xC3\xA9-\xE4\xB8\xAD.bin");
  EXPECT_EQ(path_to_utf8(p.filename()), "caf\xC3\xA9-\xE4\xB8\xAD.bin");
  {
    auto f = File::open(p, OpenMode::read_write);
    ASSERT_TRUE(f.has_value());
    ASSERT_TRUE(f->write_all("0123456789").has_value());
    EXPECT_EQ(f->size().value(), 10u);
    // Seeking counts from the start: after ten bytes written the position is 10, and seek(4) leads
    // to the digit 4.
    ASSERT_TRUE(f->seek(4).has_value());
    std::byte buf[3];
    EXPECT_EQ(f->read_full(buf).value(), 3u);
    EXPECT_EQ(static_cast<char>(buf[0]), '4');
    // Shortens the file from 10 bytes to 5.
    ASSERT_TRUE(f->set_size(5).has_value());
    EXPECT_EQ(f->size().value(), 5u);
  }
  // The file left by the block above still exists, so create_new must refuse it.
  EXPECT_FALSE(File::open(p, OpenMode::create_new).has_value());
  std::error_code ec;
  fs::remove_all(d, ec);
}

TEST(Os, EnvironmentAbsentAndPresent) {
  EXPECT_EQ(read_env("VARNEL_TEST_SURELY_UNSET_VARIABLE").status, EnvStatus::absent);
#ifdef _WIN32
  _putenv_s("VARNEL_TEST_ENV", "value 1");
#else
  setenv("VARNEL_TEST_ENV", "value 1", 1);
#endif
  EXPECT_EQ(read_env("VARNEL_TEST_ENV").status, EnvStatus::present);
  EXPECT_EQ(env_text("VARNEL_TEST_ENV").value_or(""), "value 1");
}
