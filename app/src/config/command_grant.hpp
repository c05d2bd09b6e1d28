#pragma once
// The main window's permission set: exactly two of the shell's own operations, event listening
// and process exit, for window "main", for pages of our own origin, with no scope. The
// application's commands need no grant. The shell knows which of its commands each operation is.

#include <span>
#include <string_view>
#include <vector>

namespace varnel::app {

enum class ShellOperation { event_listen, process_exit };
enum class GrantOrigin { own_pages, remote_pages };

struct CommandGrant {
  ShellOperation operation;
  std::vector<std::string_view> windows;   // window-label patterns
  std::vector<std::string_view> webviews;  // empty
  GrantOrigin origin = GrantOrigin::own_pages;
  // No scope is attached to either grant.
};

// Event listening and process exit, both for window "main" and own pages.
std::span<const CommandGrant> main_window_grants();

}  // namespace varnel::app
