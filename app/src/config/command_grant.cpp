/*
 * Keeps the main window's grants in one heap array, built on the first call and never deleted, so
 * a returned span stays valid until the process ends.
 */
#include "config/command_grant.hpp"

namespace varnel::app {

std::span<const CommandGrant> main_window_grants() {
  static const CommandGrant* grants = new CommandGrant[2]{
      {ShellOperation::event_listen, {"main"}, {}, GrantOrigin::own_pages},
      {ShellOperation::process_exit, {"main"}, {}, GrantOrigin::own_pages},
  };
  // The length must match the array above.
  return {grants, 2};
}

}  // namespace varnel::app
