#pragma once
// Ending the helper process and watching its parent.

#include <cstdint>

namespace varnel::helper {

// Ends the process at once with the code: no static destructors or exit handlers run, so a
// watchdog exit never races the main thread's teardown. Standard error is flushed first.
[[noreturn]] void exit_now(int code);

// Whether the process is still running (false when it cannot be opened or queried).
bool process_running(std::uint32_t pid);

}  // namespace varnel::helper
