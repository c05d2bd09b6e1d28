#pragma once
// What an early exit of pkexec means (Linux). pkexec replaces itself with the helper once the
// elevation is granted, so any other exit code is the helper's own; before that it ends with
//   126  the authentication dialog was dismissed;
//   127  polkit said "Not authorized" (the password was refused, or a rule denies it), nothing
//        could ask for the password (no authentication agent), or pkexec failed otherwise;
// the three cases of 127 differ only in what pkexec wrote to its standard error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace varnel {

// Refused or dismissed: RK-ELEVATION-DENIED "UAC prompt cancelled or denied".
// Nobody could ask: RK-HELPER-PROTOCOL "no password prompt available: ..." naming the way out
// (a desktop session with an authentication agent, or running Varnel as root).
// Any other failure of pkexec: RK-HELPER-PROTOCOL "pkexec failed; exit_code=127; pkexec_error=...".
// nullopt for the helper's own exit codes. `pkexec_stderr` is what pkexec wrote, raw bytes.
std::optional<CoreError> pkexec_exit_failure(std::int32_t exit_code, std::string_view pkexec_stderr);

}  // namespace varnel
