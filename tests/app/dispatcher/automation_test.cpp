/*
 * Sets the automation variable to each value in turn, or leaves it unset, and checks that
 * automation_requested() is true for "1" alone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/commands_sync/scoped_env.hpp"
#include "dispatcher/automation.hpp"

namespace varnel::app {
namespace {

// Test automation only for exactly "1"; nothing that merely looks like yes.
TEST(Automation, OnlyOneSwitchesItOn) {
  struct Case {
    // nullopt stands for an unset variable, a case apart from the empty string; both must read as
    // off.
    std::optional<std::string> value;
    bool on;
  } cases[] = {
      {"1", true}, {std::nullopt, false}, {"0", false}, {"", false}, {"true", false}, {"yes", false},
      {" 1", false}, {"1 ", false}, {"01", false}, {"11", false}, {"2", false}, {"-1", false},
  };
  for (const Case& c : cases) {
    ::varnel::testing::ScopedEnv env(kAutomationVariable, c.value);
    EXPECT_EQ(automation_requested(), c.on) << "VARNEL_AUTOMATION=" << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace varnel::app
