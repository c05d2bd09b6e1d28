/*
 * Checks how connect_helper_pipe retries a failing opener. A FakeClock and a scripted opener stand
 * in for time and the pipe, so a whole round runs without waiting and its attempts and sleeps can
 * be counted.
 */
#include "helper_client/connect.hpp"

#include <gtest/gtest.h>

#include "core/helper_client/fake_clock.hpp"
#include "core/helper_client/memory_stream.hpp"

namespace varnel {
namespace {

using namespace std::chrono_literals;

TEST(ConnectHelperPipe, RetriesEvery100msForARound) {
  test::FakeClock clock;
  int attempts = 0;
  ConnectOptions o;
  o.clock = &clock;
  o.opener = [&](std::string_view name) -> os::IoResult<PipeConnection> {
    ++attempts;
    EXPECT_EQ(name, "\\\\.\\pipe\\varnel-x");
    // The attempt number in the text shows which failure ends up in the result.
    return std::unexpected(os::IoError{2, "The system cannot find the file specified." + std::to_string(attempts)});
  };
  auto r = connect_helper_pipe("\\\\.\\pipe\\varnel-x", o);
  ASSERT_FALSE(r);
  // Attempts at 0, 100 ms, ..., 15 s: the last failure is reported.
  EXPECT_EQ(attempts, 151);
  EXPECT_EQ(r.error(), CoreError::detail("RK-HELPER-PROTOCOL",
                                         "connect pipe: The system cannot find the file specified.151 (os error 2)"));
  // One sleep fewer than attempts: none follows the last try at 15 s.
  EXPECT_EQ(clock.sleeps.size(), 150u);
  EXPECT_EQ(clock.sleeps.front(), 100ms);
}

TEST(ConnectHelperPipe, FirstSuccessGivesAFreshLink) {
  test::FakeClock clock;
  int attempts = 0;
  ConnectOptions o;
  o.clock = &clock;
  o.round = 1s;
  o.opener = [&](std::string_view) -> os::IoResult<PipeConnection> {
    // Two busy answers come first, so the third attempt connects well inside the round of 1 s.
    if (++attempts < 3) return std::unexpected(os::IoError{231, "All pipe instances are busy."});
    return PipeConnection{std::make_unique<test::MemoryStream>(), 4321};
  };
  auto r = connect_helper_pipe("p", o);
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(r->data_frames(), 0u);
  EXPECT_EQ(r->server_pid(), 4321u);
  EXPECT_TRUE(r->is_open());
}

}  // namespace
}  // namespace varnel
