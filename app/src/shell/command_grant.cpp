#include "shell/command_grant.hpp"

#include <algorithm>

#include "shell/shell_commands.hpp"

namespace varnel::app::shell {

std::span<const CommandGrant> main_window_grants() {
  static const CommandGrant* grants = new CommandGrant[2]{
      {kEventListen, {"main"}, {}, GrantOrigin::own_pages},
      {kProcessExit, {"main"}, {}, GrantOrigin::own_pages},
  };
  return {grants, 2};
}

bool is_granted(std::span<const CommandGrant> grants, std::string_view command, const CallSource& source) {
  return std::any_of(grants.begin(), grants.end(), [&](const CommandGrant& g) {
    if (g.command != command) return false;
    if ((g.origin == GrantOrigin::own_pages) != source.own_origin) return false;
    // Window patterns are plain labels here (no wildcards are used).
    return std::find(g.windows.begin(), g.windows.end(), source.window_label) != g.windows.end();
  });
}

}  // namespace varnel::app::shell
