// What pkexec's early exits mean, from what it writes on Debian 12 (polkit 122).
#include "launch/pkexec_exit.hpp"

#include <gtest/gtest.h>

namespace varnel {
namespace {

const std::string kNoTerminal =
    "Error creating textual authentication agent: Error opening current controlling terminal for the process "
    "(`/dev/tty'): No such device or address";
const CoreError kDenied = CoreError::detail("RK-ELEVATION-DENIED", "UAC prompt cancelled or denied");

std::string cannot_ask(const std::string& words) {
  return "no password prompt available: pkexec found no polkit authentication agent to ask for the administrator "
         "password (" + words + "); start Varnel in a desktop session that runs a polkit authentication agent, "
         "or run Varnel as root";
}

TEST(PkexecExitFailure, Table) {
  struct Case {
    std::int32_t code;
    std::string err;
    std::optional<CoreError> want;
  } cases[] = {
      // Dismissed, or refused by polkit (wrong password, a rule that says no).
      {126, "", kDenied},
      {126, "Error executing command as another user: Request dismissed\n", kDenied},
      {127, "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n", kDenied},
      // Nobody could ask: no agent in the session and no terminal (or the older wording).
      {127, kNoTerminal + "\n", CoreError::detail("RK-HELPER-PROTOCOL", cannot_ask(kNoTerminal))},
      {127, "Error executing command as another user: No authentication agent found.\n",
       CoreError::detail("RK-HELPER-PROTOCOL",
                         cannot_ask("Error executing command as another user: No authentication agent found."))},
      // pkexec failing otherwise, in its own words on one line.
      {127, "Cannot run program /opt/v/varnel_helper: No such file or directory\r\n",
       CoreError::detail("RK-HELPER-PROTOCOL",
                         "pkexec failed; exit_code=127; pkexec_error=Cannot run program /opt/v/varnel_helper: No such "
                         "file or directory")},
      {127, "pkexec must be setuid root\n\t\n",
       CoreError::detail("RK-HELPER-PROTOCOL", "pkexec failed; exit_code=127; pkexec_error=pkexec must be setuid root")},
      {127, "bad \xff byte", CoreError::detail("RK-HELPER-PROTOCOL", "pkexec failed; exit_code=127; pkexec_error=bad \xef\xbf\xbd byte")},
      {127, "first line\r\n\n\tsecond  line\n",
       CoreError::detail("RK-HELPER-PROTOCOL", "pkexec failed; exit_code=127; pkexec_error=first line second line")},
      {127, " \n", CoreError::detail("RK-HELPER-PROTOCOL", "pkexec failed; exit_code=127")},
      // The helper's own exits (pkexec became the helper): not the elevation's business.
      {0, "", std::nullopt},
      {2, "usage: varnel-helper <ticket.json>\n", std::nullopt},
      {3, "Not authorized", std::nullopt},
      {128 + 9, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pkexec_exit_failure(c.code, c.err), c.want) << c.code << " " << c.err;
  }
}

}  // namespace
}  // namespace varnel
