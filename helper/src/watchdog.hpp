#pragma once
// The detached watchdog: ends the helper with exit code 4 when its parent application has gone,
// or when the ticket's deadline plus 30 s passes before the transfer started.

#include <atomic>
#include <cstdint>
#include <optional>

namespace varnel::helper {

inline constexpr int kExitWatchdog = 4;

// Set once by the main thread right after Ready was sent; read by the watchdog.
extern std::atomic<bool> transfer_started;

// One pass of the watchdog after its sleep. parent_running is nothing when parent_pid is 0
// (no parent to watch); now is nothing for a clock before the epoch.
bool watchdog_must_exit(std::uint64_t limit, std::optional<bool> parent_running, bool started,
                        std::optional<std::uint64_t> now);

// Body of the watchdog thread; never returns. limit = deadline + 30, wrapping.
[[noreturn]] void watch_parent(std::uint64_t deadline, std::uint32_t parent_pid);

// Starts the watchdog thread detached; false when the thread cannot be created.
bool start_watchdog(std::uint64_t deadline, std::uint32_t parent_pid);

}  // namespace varnel::helper
