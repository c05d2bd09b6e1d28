/*
 * Sends SIGKILL, which cannot be caught; true means sent, not exited.
 */
#include <signal.h>

#include "kill_process.hpp"

namespace varnel::e2e {
bool kill_process(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }
}  // namespace varnel::e2e
