// The ticket file on Linux: protection of an existing file, and no partial ticket left behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/launch/temp_dir.hpp"
#include "launch/ticket_file.hpp"
#include "os/file.hpp"

namespace varnel {
namespace {

TEST(TicketFileLinux, ProtectingLeavesOnlyTheOwner) {
  test::TempDir tmp;
  const auto p = tmp.path() / "ticket-x.json";
  ASSERT_TRUE(create_protected_file(p, "t"));
  ASSERT_EQ(::chmod(p.c_str(), 0664), 0);
  EXPECT_TRUE(protect_ticket_file(p));
  EXPECT_EQ(test::file_access(p), "600");
  EXPECT_FALSE(protect_ticket_file(tmp.path() / "missing.json"));
}

// A write that fails part of the way (here: the file size limit) removes what was written.
TEST(TicketFileLinux, AFailedWriteLeavesNoFile) {
  test::TempDir tmp;
  const auto p = tmp.path() / "ticket-x.json";
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4, 4};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    auto r = create_protected_file(p, "0123456789");
    ::_exit(!r && r.error().text() == "File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(p, ec));
}

}  // namespace
}  // namespace varnel
