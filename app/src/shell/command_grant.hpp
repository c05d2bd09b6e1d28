#pragma once
// The grant check of the shell's own commands: which of its commands a granted operation is.

#include <optional>
#include <span>
#include <string_view>

#include "config/command_grant.hpp"
#include "shell/invoke.hpp"

namespace varnel::app::shell {

// The operation a shell command performs, when it is one that can be granted.
std::optional<ShellOperation> operation_of(std::string_view command);

// True when a grant in `grants` allows `command` for this caller.
bool is_granted(std::span<const CommandGrant> grants, std::string_view command, const CallSource& source);

}  // namespace varnel::app::shell
