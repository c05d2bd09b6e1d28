#pragma once
#include <cstdint>

namespace varnel::e2e {
// Ends the process at once, as a crash or a task manager would.
bool kill_process(std::uint32_t pid);
}  // namespace varnel::e2e
