#pragma once
// The main window's permission set: exactly two of the shell's own commands, for window "main",
// for pages of our own origin, with no scope. The application's commands need no grant.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"

namespace varnel::app::shell {

enum class GrantOrigin { own_pages, remote_pages };

struct CommandGrant {
  std::string_view command;
  std::vector<std::string_view> windows;   // window-label patterns
  std::vector<std::string_view> webviews;  // empty
  GrantOrigin origin = GrantOrigin::own_pages;
  // No scope is attached to either grant.
};

// Event listening and process exit, both for window "main" and own pages.
std::span<const CommandGrant> main_window_grants();

// True when a grant in `grants` allows `command` for this caller.
bool is_granted(std::span<const CommandGrant> grants, std::string_view command, const CallSource& source);

}  // namespace varnel::app::shell
