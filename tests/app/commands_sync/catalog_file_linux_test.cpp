// A catalog file named by the environment that is no regular file, or far too large, answers at
// once: a device or a FIFO never holds the command, and a huge file is read no further than the
// limit and one byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "app/commands_sync/command_harness.hpp"
#include "app/commands_sync/scoped_env.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace varnel::testing {
namespace {

using Clock = std::chrono::steady_clock;

class CatalogSpecialFile : public ::testing::Test {
 protected:
  CatalogSpecialFile() { test_log_path(); }
  // The answer and how long it took.
  std::pair<std::string, Clock::duration> fetch_file(const std::filesystem::path& p) {
    ScopedEnv env("VARNEL_CATALOG_JSON", p.string());
    const auto start = Clock::now();
    std::string answer = h.call("catalog_fetch");
    return {answer, Clock::now() - start};
  }
  TempDir dir{"varnel-catalog-special"};
  CommandHarness h;
};

TEST_F(CatalogSpecialFile, DevicesFifosAndHugeFilesAnswerWithinASecond) {
  const auto fifo = dir.path() / "catalog.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 64 GiB of zeros that take no room: every byte is valid UTF-8, so only the bound stops it.
  const auto huge = dir.path() / "huge.json";
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{64} << 30), 0);
    ::close(fd);
  }
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string answer;
  } cases[] = {
      {"/dev/zero", "/dev/zero", error_json("RK-CATALOG-BAD", "not a regular file")},
      {"FIFO without a writer", fifo, error_json("RK-CATALOG-BAD", "not a regular file")},
      {"folder", dir.path(), error_json("RK-CATALOG-BAD", "Is a directory (os error 21)")},
      {"sparse 64 GiB", huge, error_json("RK-CATALOG-BAD", "catalog too large")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [answer, took] = fetch_file(c.path);
    EXPECT_EQ(answer, c.answer);
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(h.state.catalog, std::nullopt);
  }
}

}  // namespace
}  // namespace varnel::testing
