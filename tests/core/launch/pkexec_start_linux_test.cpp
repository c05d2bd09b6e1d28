// The start through pkexec, with a pkexec of the test's own first on PATH: how pkexec is
// started, and what its early exits become at the wait. (The real pkexec and polkit: the
// end-to-end write as another user, tests/e2e/commands.)
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "core/launch/temp_dir.hpp"
#include "launch/prepared_ticket.hpp"
#include "launch/helper_process.hpp"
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

// How a started process ended, as the wait would take it: the elevation's failure when its exit
// means one, else "exit <code>".
std::string outcome(RunningProcess& p) {
  for (int i = 0; i < 2000; ++i) {
    if (auto code = p.poll_exit()) {
      auto failure = p.elevation_failure(*code);
      return failure ? failure->debug() : "exit " + std::to_string(*code);
    }
    ::usleep(10'000);
  }
  return "still running";
}

// Runs `act` in a child process after `setup` there; what `act` gave, or "setup failed".
std::string in_child(const std::function<bool()>& setup, const std::function<std::string()>& act) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string words = setup() ? act() : "setup failed";
    (void)!::write(report[1], words.data(), words.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "child failed";
  return got;
}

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
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const std::filesystem::path helper = tmp_.path() / "helper";
  const std::filesystem::path ticket = tmp_.path() / "ticket-00.json";
  const std::string got = in_child(
      [&] {
        // A session leader with the test's terminal as its controlling terminal and the test's
        // pipe as its standard input, as an application started from a terminal would be.
        return ::setsid() >= 0 && ::open(terminal_name.c_str(), O_RDWR) >= 0 && ::dup2(input[0], 0) == 0;
      },
      [&] {
        auto started = start_through_pkexec(helper, ticket);
        return started ? outcome(**started) : started.error().debug();
      });
  ::close(input[0]);
  ::close(input[1]);
  ::close(terminal);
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

// What the start gives for each way the started process can end or fail to start. An exit of
// a helper started directly is always the helper's own, whatever its code.
TEST_F(PkexecStart, HowTheStartedProcessEnds) {
  fs::create_directories(tmp_.path() / "empty");
  script("plain", "exit 0");
  ::chmod((tmp_.path() / "plain").c_str(), 0644);
  const std::string ticket = (tmp_.path() / "ticket-00.json").string();
  auto start_error = [](const std::string& detail) { return CoreError::detail("RK-HELPER-PROTOCOL", detail).debug(); };
  struct Case {
    const char* name;
    bool through_pkexec;
    std::string pkexec;  // the fake pkexec's body; empty: none on PATH
    std::string program;
    std::string want;
  } cases[] = {
      {"direct, the helper's 126", false, "exit 126", "helper", "exit 126"},
      {"direct, not executable", false, "exit 126", "plain", start_error("start helper failed: Permission denied (os error 13)")},
      {"pkexec ended by a signal", true, "kill -KILL $$", "helper", "exit 137"},
      {"no pkexec", true, "", "helper", start_error("start pkexec failed: No such file or directory (os error 2)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script("helper", c.through_pkexec ? "exit 3" : c.pkexec);
    if (c.pkexec.empty()) {
      ::setenv("PATH", (tmp_.path() / "empty").c_str(), 1);
    } else {
      ::setenv("PATH", ((tmp_.path() / "bin").string() + ":" + saved_path_).c_str(), 1);
      script("pkexec", c.pkexec);
    }
    const auto program = tmp_.path() / c.program;
    auto started = c.through_pkexec ? start_through_pkexec(program, ticket) : start_direct(program, ticket);
    EXPECT_EQ(started ? outcome(**started) : started.error().debug(), c.want);
  }
}

// Root starts the helper itself, without the PKEXEC_UID that a Varnel started by pkexec has (the
// helper would otherwise serve that user, not root); any other user goes through pkexec, which is
// given the helper's absolute path.
TEST_F(PkexecStart, RootStartsTheHelperDirectlyOthersThroughPkexec) {
  script("pkexec", "echo \"$1\" >&2; exit 127");
  const std::string ticket = (tmp_.path() / "ticket-00.json").string();
  auto start = [&](const std::filesystem::path& helper) {
    return [&, helper] {
      auto started = start_elevated(helper, ticket);
      return started ? outcome(**started) : started.error().debug();
    };
  };
  const std::string through_pkexec =
      CoreError::detail("RK-HELPER-PROTOCOL", "pkexec failed; exit_code=127; pkexec_error=" +
                                                  (tmp_.path() / "helper").string())
          .debug();
  if (::geteuid() != 0) {
    std::printf("[  SKIPPED ] the start as root: needs root\n");
    EXPECT_EQ(in_child([&] { return ::chdir(tmp_.path().c_str()) == 0; }, start("helper")), through_pkexec);
    return;
  }
  script("helper", "[ -z \"${PKEXEC_UID+set}\" ] && exit 3; exit 4");
  EXPECT_EQ(in_child([] { return ::setenv("PKEXEC_UID", "1000", 1) == 0; }, start(tmp_.path() / "helper")), "exit 3");
  const uid_t nobody = 65534;
  EXPECT_EQ(in_child(
                [&] {
                  return ::chdir(tmp_.path().c_str()) == 0 && ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 &&
                         ::setuid(nobody) == 0;
                },
                start("helper")),
            through_pkexec);
}

}  // namespace
}  // namespace varnel
