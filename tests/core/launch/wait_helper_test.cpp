/*
 * Checks how the launcher waits for a started helper to open its pipe, what it reports when that
 * fails, and how the helper program is found. A fake clock, a fake process and an opener that
 * fails on demand replace the real ones, so waits of two minutes take no real time. The opener
 * moves the clock and counts attempts; the tests then compare elapsed time, exit polls, closes and
 * the fate of the ticket file.
 */
#include "launch/wait_helper.hpp"

#include <gtest/gtest.h>

#include "core/helper_client/fake_clock.hpp"
#include "core/helper_client/memory_stream.hpp"
#include "core/launch/temp_dir.hpp"
#include "launch/own_program.hpp"
#include "launch/helper_log.hpp"
#include "os/file.hpp"

namespace varnel {
namespace {

using namespace std::chrono_literals;

// Stands in for the started helper. It counts polls and closes so that a test can tell when the
// exit was looked at and whether the process was let go.
class FakeProcess final : public RunningProcess {
 public:
  std::uint32_t pid_value = 77;
  std::optional<std::int32_t> exit_code;  // once set, the process has ended
  int polls = 0;
  int closes = 0;
  std::optional<CoreError> failure;  // what the exit means, when the elevation itself failed
  std::uint32_t pid() const override { return pid_value; }
  std::optional<std::int32_t> poll_exit() override {
    ++polls;
    return exit_code;
  }
  void close() override { ++closes; }
  std::optional<CoreError> elevation_failure(std::int32_t) const override { return failure; }
};

// The opener captures `this`, so a fixture must stay where it was built; the TempDir member
// already rules out copies and moves.
struct Fixture {
  test::TempDir tmp;
  test::FakeClock clock;
  PreparedTicket ticket;
  // Not owning: `helper` holds the process, and this pointer is valid only as long as it does.
  FakeProcess* process = nullptr;
  HelperProcess helper;
  WaitOptions options;
  int attempts = 0;
  std::optional<int> connect_on_attempt;
  // Equal to the pid of the fake process by default, so a connection counts as the started
  // helper's unless a test changes it.
  std::uint32_t server_pid = 77;

  Fixture() {
    ticket.pipe_name = "\\\\.\\pipe\\varnel-abc";
    ticket.ticket_path = tmp.path() / "ticket-abc.json";
    // The ticket has to exist at the start, or its removal could not be seen.
    EXPECT_TRUE(os::File::open(ticket.ticket_path, os::OpenMode::write_truncate));
    auto p = std::make_unique<FakeProcess>();
    process = p.get();
    helper = helper_process_from(std::move(p));
    options.clock = &clock;
    options.opener = [this](std::string_view) -> os::IoResult<PipeConnection> {
      ++attempts;
      clock.t += 1ms;  // an attempt takes a moment
      // With connect_on_attempt = 3, attempts 1 and 2 fail and the third connects. Unset, no
      // attempt ever does.
      if (connect_on_attempt && attempts >= *connect_on_attempt)
        return PipeConnection{std::make_unique<test::MemoryStream>(), server_pid};
      return std::unexpected(os::IoError{2, "The system cannot find the file specified."});
    };
  }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.t.time_since_epoch());
  }
  bool ticket_exists() const { return std::filesystem::exists(ticket.ticket_path); }
};

// The opener's error as it appears inside the reported detail.
const std::string kNotFound = "connect pipe: The system cannot find the file specified. (os error 2)";

TEST(WaitHelperConnected, ConnectsToTheStartedHelper) {
  Fixture f;
  f.connect_on_attempt = 3;
  auto link = wait_helper_connected(f.ticket, f.helper, 120s, f.options);
  ASSERT_TRUE(link) << link.error().debug();
  EXPECT_EQ(link->server_pid(), 77u);
  EXPECT_TRUE(f.ticket_exists());
  // The pipe came up within the first connection round, and the exit is looked at only after a
  // round has failed.
  EXPECT_EQ(f.process->polls, 0);
}

TEST(WaitHelperConnected, RefusesAPipeServedByAnotherProcess) {
  Fixture f;
  f.connect_on_attempt = 1;
  // The connection itself works, but 4040 is not the started helper's 77, so it is refused and the
  // ticket removed.
  f.server_pid = 4040;
  auto link = wait_helper_connected(f.ticket, f.helper, 120s, f.options);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), CoreError::detail("RK-HELPER-PROTOCOL", "pipe server is not the started helper"));
  EXPECT_FALSE(f.ticket_exists());
}

TEST(WaitHelperConnected, HelperThatExitsAtOnce) {
  Fixture f;
  f.process->exit_code = 2;
  auto link = wait_helper_connected(f.ticket, f.helper, 120s, f.options);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), CoreError::detail("RK-HELPER-PROTOCOL",
                                            "helper exited before pipe connect; exit_code=2; last_connect_error=" +
                                                kNotFound));
  // Given up after the second connection round: the exit was first seen after the first.
  EXPECT_GE(f.elapsed(), 30s);
  // Two rounds of 15 s make 30 s; the extra second covers the pauses and the 1 ms per attempt.
  EXPECT_LT(f.elapsed(), 31s);
  // One poll is enough: the exit code is kept in `helper` and not asked for again in the second
  // round.
  EXPECT_EQ(f.process->polls, 1);
  EXPECT_EQ(f.process->closes, 1);
  EXPECT_EQ(f.helper.exit_code, 2);
  EXPECT_FALSE(f.ticket_exists());
}

TEST(WaitHelperConnected, GraceIsCountedFromTheFirstLookAndCanBeLong) {
  Fixture f;
  f.process->exit_code = 3;
  f.helper.long_grace = true;
  auto link = wait_helper_connected(f.ticket, f.helper, 120s, f.options);
  ASSERT_FALSE(link);
  EXPECT_GE(f.elapsed(), 45s);  // 15 s first look, then 30 s
  // The grace is checked only between rounds, so the end may come one 15 s round after the 45 s.
  EXPECT_LT(f.elapsed(), 61s);
}

TEST(WaitHelperConnected, TimeLimitWithoutExit) {
  Fixture f;
  auto link = wait_helper_connected(f.ticket, f.helper, 120s, f.options);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), CoreError::detail("RK-HELPER-PROTOCOL", "pipe connect timeout; last_connect_error=" + kNotFound));
  EXPECT_GE(f.elapsed(), 120s);
  // A round begun just before the limit may run its full 15 s, which gives 135 s at most, plus a
  // little.
  EXPECT_LT(f.elapsed(), 136s);
  EXPECT_FALSE(f.helper.exit_code);
  // The process still runs, so its handle is kept open for the caller.
  EXPECT_EQ(f.process->closes, 0);
  EXPECT_FALSE(f.ticket_exists());
}

// The failure of the elevation itself is given as the process reports it, at the first look
// that sees the exit (no grace), and the ticket is gone.
TEST(WaitHelperConnected, ElevationThatFailedBeforeTheHelperRan) {
  for (const auto& failure : {CoreError::detail("RK-ELEVATION-DENIED", "UAC prompt cancelled or denied"),
                              CoreError::detail("RK-HELPER-PROTOCOL", "no password prompt available: ...")}) {
    Fixture f;
    f.process->exit_code = 127;
    f.process->failure = failure;
    auto link = wait_helper_connected(f.ticket, f.helper, 120s, f.options);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error(), failure);
    // One round of 15 s passes before the first look, and no second round follows.
    EXPECT_LT(f.elapsed(), 16s);
    EXPECT_EQ(f.process->closes, 1);
    EXPECT_FALSE(f.ticket_exists());
  }
}

TEST(HelperFailureDetail, PartsAndLogTail) {
  test::TempDir tmp;
  const auto ticket = tmp.path() / "ticket-9.json";
  // Without exit code, connect error or log file, the message stands alone.
  EXPECT_EQ(helper_failure_detail("pipe connect timeout", ticket, std::nullopt, ""), "pipe connect timeout");
  // The exit code is shown as a signed 32-bit number: 0xC0000005 is 3221225477, and less
  // 4294967296 that is -1073741819.
  EXPECT_EQ(helper_failure_detail("m", ticket, static_cast<std::int32_t>(0xC0000005u), "x"),
            "m; exit_code=-1073741819; last_connect_error=x");

  auto write_log = [&](const std::string& s) {
    auto f = os::File::open(helper_log_path(ticket), os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(s));
  };
  write_log("");
  EXPECT_EQ(helper_failure_detail("m", ticket, 3, ""), "m; exit_code=3");
  // A log of nothing but white space adds no part, just like an empty one.
  write_log(" \r\n\t");
  EXPECT_EQ(helper_failure_detail("m", ticket, 3, ""), "m; exit_code=3");
  write_log("varnel-helper: RK-HELPER-PROTOCOL: ticket expired (exit=3)\n");
  EXPECT_EQ(helper_failure_detail("m", ticket, 3, ""),
            "m; exit_code=3; helper_log_tail=varnel-helper: RK-HELPER-PROTOCOL: ticket expired (exit=3)");

  // 2,000 bytes: the last 800 count; a character cut at the boundary becomes U+FFFD; CR LF
  // inside becomes two spaces.
  std::string log(1199, 'a');
  log += "\xc3\xa9";  // bytes 1199 and 1200: the cut falls inside
  log += std::string(396, 'b') + "\r\n" + std::string(401, 'c');
  ASSERT_EQ(log.size(), 2000u);
  write_log(log);
  EXPECT_EQ(helper_failure_detail("m", ticket, std::nullopt, ""),
            "m; helper_log_tail=\xef\xbf\xbd" + std::string(396, 'b') + "  " + std::string(401, 'c'));
}

// A given path wins over the rest. An empty one counts as not given, and the helper is then looked
// for beside our own program; if that is unknown too, the bare program name is left.
TEST(HelperExePath, Rule) {
  const std::filesystem::path own = std::filesystem::path("apps") / "varnel" / "varnel.exe";
  const auto beside = std::filesystem::path("apps") / "varnel" / std::string(helper_program_name());
  EXPECT_EQ(helper_exe_path_from(std::string("C:/x/h.exe"), own), std::filesystem::path("C:/x/h.exe"));
  EXPECT_EQ(helper_exe_path_from(std::string(""), own), beside);
  EXPECT_EQ(helper_exe_path_from(std::nullopt, own), beside);
  EXPECT_EQ(helper_exe_path_from(std::nullopt, std::nullopt), std::filesystem::path(std::string(helper_program_name())));
  EXPECT_TRUE(helper_exe_path().is_absolute());
}

TEST(LaunchHelper, NothingAtThePath) {
  test::TempDir tmp;
  const auto missing = tmp.path() / "no helper.exe";
  auto r = launch_helper(missing, tmp.path() / "ticket.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::detail("RK-HELPER-PROTOCOL", "helper not found at " + os::path_to_utf8(missing)));
  // A folder passes as well: only existence is asked for.
  EXPECT_TRUE(ensure_helper_exists(tmp.path()));
}

}  // namespace
}  // namespace varnel
