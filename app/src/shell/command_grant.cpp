/*
 * Decides whether a caller may run one of the shell's commands, by mapping the command to an
 * operation and looking for a grant. A single grant must match operation, origin and window
 * together; partial matches in several grants do not add up, and no grants means no.
 */
#include "shell/command_grant.hpp"

#include <algorithm>

#include "shell/shell_commands.hpp"

namespace varnel::app::shell {

// Names are compared exactly; a command with no operation here is refused by is_granted.
std::optional<ShellOperation> operation_of(std::string_view command) {
  if (command == kEventListen) return ShellOperation::event_listen;
  if (command == kProcessExit) return ShellOperation::process_exit;
  return std::nullopt;
}

bool is_granted(std::span<const CommandGrant> grants, std::string_view command, const CallSource& source) {
  const auto operation = operation_of(command);
  if (!operation) return false;
  return std::any_of(grants.begin(), grants.end(), [&](const CommandGrant& g) {
    if (g.operation != *operation) return false;
    // Works both ways: a grant for own pages does not serve other origins, nor the reverse.
    if ((g.origin == GrantOrigin::own_pages) != source.own_origin) return false;
    // Window patterns are plain labels here (no wildcards are used).
    return std::find(g.windows.begin(), g.windows.end(), source.window_label) != g.windows.end();
  });
}

}  // namespace varnel::app::shell
