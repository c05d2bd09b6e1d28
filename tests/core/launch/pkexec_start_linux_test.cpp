// The start through pkexec, with a pkexec of the test's own first on PATH: how pkexec is
// started, and what its early exits become at the wait. (The real pkexec and polkit: the
// end-to-end write as another user, tests/e2e/commands.)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/launch/temp_dir.hpp"
#include "launch/prepared_ticket.hpp"
#include "launch/start_direct.hpp"
#include "launch/wait_helper.hpp"
#include "os/env.hpp"
#include "os/file.hpp"

namespace varnel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class PkexecStart : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "bin");
    saved_path_ = os::env_text("PATH").value_or("/usr/bin:/bin");
    ::setenv("PATH", ((tmp_.path() / "bin").string() + ":" + saved_path_).c_str(), 1);
    script("helper", "exit 3");
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  void script(const std::string& name, const std::string& body) {
    const auto p = name == "pkexec" ? tmp_.path() / "bin" / name : tmp_.path() / name;
    auto f = os::File::open(p, os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(std::string_view("#!/bin/sh\n" + body + "\n")));
    ::chmod(p.c_str(), 0755);
  }

  // The helper started through the fake pkexec, and the wait's outcome.
  CoreError start_and_wait() {
    Device d;
    d.position_id = "PhysicalDrive9";
    d.os_path = "none";
    auto ticket = prepare_helper_ticket(tmp_.path() / "work", d, TicketMode::file_test, 0, "x");
    EXPECT_TRUE(ticket) << ticket.error().debug();
    if (!ticket) return ticket.error();
    auto started = start_through_pkexec(tmp_.path() / "helper", ticket->ticket_path);
    EXPECT_TRUE(started) << started.error().debug();
    if (!started) return started.error();
    HelperProcess helper = helper_process_from(std::move(*started));
    WaitOptions o;
    o.connect_round = 100ms;
    o.retry = 20ms;
    o.grace = 50ms;
    auto link = wait_helper_connected(*ticket, helper, 20s, o);
    EXPECT_FALSE(link);
    EXPECT_FALSE(fs::exists(ticket->ticket_path));
    return link ? CoreError::make("connected") : link.error();
  }

  test::TempDir tmp_;
  std::string saved_path_;
};

// Started from a process whose standard input is a pipe the test holds and whose controlling
// terminal is a terminal the test holds, the fake pkexec reports what it got: its standard input
// is the null device (same device and inode), it leads a session of its own and has no
// controlling terminal. Its words come back in the elevation failure.
TEST_F(PkexecStart, RunsWithoutATerminalAndItsWordsAreKept) {
  script("pkexec",
         "read -r pid comm state ppid pgrp sid tty rest < /proc/$$/stat\n"
         "[ \"$sid\" = \"$$\" ] && own=own || own=shared\n"
         "[ \"$(stat -L -c %d:%i:%t:%T /proc/$$/fd/0)\" = \"$(stat -L -c %d:%i:%t:%T /dev/null)\" ] && in=null || in=other\n"
         "echo \"session=$own tty=$tty stdin=$in\" >&2\n"
         "exit 127");
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string terminal_name = ::ptsname(terminal);
  int input[2], report[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const std::filesystem::path helper = tmp_.path() / "helper";
  const std::filesystem::path ticket = tmp_.path() / "ticket-00.json";

  const pid_t starter = ::fork();
  if (starter == 0) {
    // The starter: a session leader with the test's terminal as its controlling terminal and the
    // test's pipe as its standard input, as an application started from a terminal would be.
    if (::setsid() < 0) ::_exit(2);
    const int tty = ::open(terminal_name.c_str(), O_RDWR);
    if (tty < 0 || ::dup2(input[0], 0) != 0) ::_exit(3);
    auto started = start_through_pkexec(helper, ticket);
    if (!started) ::_exit(4);
    for (int i = 0; i < 2000; ++i) {
      if (auto code = (*started)->poll_exit()) {
        auto failure = (*started)->elevation_failure(*code);
        const std::string words = failure ? failure->debug() : "exit " + std::to_string(*code);
        (void)!::write(report[1], words.data(), words.size());
        ::_exit(0);
      }
      ::usleep(10'000);
    }
    ::_exit(5);
  }
  ASSERT_GT(starter, 0);
  ::close(report[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  ASSERT_EQ(::waitpid(starter, &status, 0), starter);
  ::close(report[0]);
  ::close(input[0]);
  ::close(input[1]);
  ::close(terminal);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, CoreError::detail("RK-HELPER-PROTOCOL",
                                   "pkexec failed; exit_code=127; pkexec_error=session=own tty=0 stdin=null")
                     .debug());
}

TEST_F(PkexecStart, EarlyExitsAndTheHelpersOwn) {
  const std::string lots(10'000, 'x');
  struct Case {
    std::string pkexec;
    std::string code;
    std::string detail_begins;
    bool whole = false;  // the detail is exactly that
  } cases[] = {
      {"exit 126", "RK-ELEVATION-DENIED", "UAC prompt cancelled or denied", true},
      {"echo 'Error executing command as another user: Not authorized' >&2; exit 127", "RK-ELEVATION-DENIED",
       "UAC prompt cancelled or denied", true},
      {"echo \"Error creating textual authentication agent: Error opening current controlling terminal for the "
       "process (\\`/dev/tty'): No such device or address\" >&2; exit 127",
       "RK-HELPER-PROTOCOL",
       "no password prompt available: pkexec found no polkit authentication agent to ask for the administrator "
       "password (Error creating textual authentication agent: Error opening current controlling terminal for the "
       "process (`/dev/tty'): No such device or address); start Varnel"},
      // Only the first 4 KiB of what it writes are kept.
      {"printf '%s' " + lots + " >&2; exit 127", "RK-HELPER-PROTOCOL",
       "pkexec failed; exit_code=127; pkexec_error=" + std::string(4096, 'x'), true},
      // pkexec became the helper, which ended on its own: the usual wait outcome.
      {"exec \"$@\"", "RK-HELPER-PROTOCOL", "helper exited before pipe connect; exit_code=3; last_connect_error="},
  };
  for (const auto& c : cases) {
    script("pkexec", c.pkexec);
    const CoreError e = start_and_wait();
    EXPECT_EQ(e.code, c.code) << c.pkexec << "\n" << e.debug();
    const std::string detail = e.params.contains("detail") ? e.params.at("detail") : "";
    EXPECT_TRUE(detail.starts_with(c.detail_begins)) << c.pkexec << "\n" << detail;
    if (c.whole) {
      EXPECT_EQ(detail, c.detail_begins);
    }
  }
}

}  // namespace
}  // namespace varnel
