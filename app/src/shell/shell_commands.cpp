/*
 * Matches whole names exactly, so "shell:" alone or an unlisted command yields false.
 */
#include "shell/shell_commands.hpp"

#include <algorithm>

namespace varnel::app::shell {

bool is_shell_command(std::string_view name) {
  return std::find(kShellCommands.begin(), kShellCommands.end(), name) != kShellCommands.end();
}

}  // namespace varnel::app::shell
