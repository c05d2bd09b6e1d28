// A program whose log was never opened: the log commands answer as when the log could not be
// opened at start. Runs apart from the other command tests, which open a log.
#include <gtest/gtest.h>

#include "app/commands_sync/command_harness.hpp"
#include "log/log.hpp"

namespace varnel::testing {
namespace {

TEST(NoLog, LogCommandsSayTheLogIsNotInitialized) {
  ASSERT_EQ(current_log_path(), std::nullopt);
  CommandHarness h;
  EXPECT_EQ(h.call("log_file_path"), "\"\"");
  EXPECT_EQ(h.call("log_open"), error_json("RK-DL-IO", "log not initialized"));
  EXPECT_EQ(h.call("log_export"), error_json("RK-DL-IO", "log not initialized"));
}

}  // namespace
}  // namespace varnel::testing
