#pragma once
// The shell's own commands, as the bridge names them. The page may call only two of them
// (event listening and process exit, see command_grant.hpp); the others exist so that a call
// is refused as not allowed rather than unknown.

#include <array>
#include <string_view>

namespace varnel::app::shell {

inline constexpr std::string_view kEventListen = "shell:event|listen";
inline constexpr std::string_view kEventUnlisten = "shell:event|unlisten";
inline constexpr std::string_view kEventEmit = "shell:event|emit";
inline constexpr std::string_view kProcessExit = "shell:process|exit";
inline constexpr std::string_view kProcessRestart = "shell:process|restart";

// Every shell command the shell knows. A name with the "shell:" prefix that is not listed here is
// unknown ("Command <name> not found").
inline constexpr std::array<std::string_view, 16> kShellCommands = {
    kEventListen,
    kEventUnlisten,
    kEventEmit,
    "shell:event|emit_to",
    kProcessExit,
    kProcessRestart,
    "shell:window|close",
    "shell:window|set_title",
    "shell:window|set_size",
    "shell:window|set_focus",
    "shell:window|minimize",
    "shell:window|maximize",
    "shell:webview|create",
    "shell:path|resolve",
    "shell:app|version",
    "shell:app|name",
};

inline constexpr std::string_view kShellPrefix = "shell:";

bool is_shell_command(std::string_view name);

}  // namespace varnel::app::shell
