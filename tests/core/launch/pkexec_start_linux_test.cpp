// The start through pkexec, with a pkexec of the test's own first on PATH: how pkexec is
// started, and what its early exits become at the wait. (The real pkexec and polkit: the
// end-to-end write as another user, tests/e2e/commands.)
#include <sys/stat.h>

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

// A session of its own (so no controlling terminal: polkit cannot ask on one) and standard
// input from the null device; what it writes on standard error comes back in the detail.
TEST_F(PkexecStart, RunsWithoutATerminalAndItsWordsAreKept) {
  script("pkexec",
         "read -r pid comm state ppid pgrp sid tty rest < /proc/$$/stat\n"
         "[ \"$sid\" = \"$$\" ] && own=own || own=shared\n"
         "echo \"session=$own tty=$tty stdin=$(readlink /proc/$$/fd/0)\" >&2\n"
         "exit 127");
  const CoreError e = start_and_wait();
  EXPECT_EQ(e, CoreError::detail("RK-HELPER-PROTOCOL",
                                 "pkexec failed; exit_code=127; pkexec_error=session=own tty=0 stdin=/dev/null"))
      << e.debug();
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
