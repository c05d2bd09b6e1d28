#pragma once
// Ending the helper process and watching its parent.

#include <cstdint>

namespace varnel::helper {

// Ends the process at once with the code: no static destructors or exit handlers run, so a
// watchdog exit never races the main thread's teardown. Standard error is flushed first.
[[noreturn]] void exit_now(int code);

// What must be undone however the process ends (the socket it left in a shared folder): run
// once by exit_now, from whichever thread ends the process, and on Linux also when a
// termination signal (TERM, INT, HUP) ends it. Only async-signal-safe calls belong in it. One
// at a time; nullptr removes it.
using ExitCleanup = void (*)() noexcept;
void set_exit_cleanup(ExitCleanup cleanup);

// Whether the process is still running (false when it cannot be opened or queried).
bool process_running(std::uint32_t pid);

}  // namespace varnel::helper
