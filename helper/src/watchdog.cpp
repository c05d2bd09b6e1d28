/*
 * Ends the helper from a detached thread. watch_parent gathers the parent's state, the started
 * flag and the clock every 250 ms, and watchdog_must_exit decides from those values alone.
 */
#include "watchdog.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "clock.hpp"
#include "process_exit.hpp"

namespace varnel::helper {

std::atomic<bool> transfer_started{false};

bool watchdog_must_exit(std::uint64_t limit, std::optional<bool> parent_running, bool started,
                        std::optional<std::uint64_t> now) {
  // Comes first because a lost parent ends the helper even during a transfer; the time limit
  // applies only before it.
  if (parent_running.has_value() && !*parent_running) return true;
  if (started) return false;
  if (!now) return false;
  // A deadline of 1000 gives the limit 1030: at 1030 the helper stays, at 1031 it ends.
  return *now > limit;
}

void watch_parent(std::uint64_t deadline, std::uint32_t parent_pid) {
  const std::uint64_t limit = deadline + 30;  // wraps like the deadline itself
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::optional<bool> parent;
    if (parent_pid != 0) parent = process_running(parent_pid);
    bool started = transfer_started.load(std::memory_order_relaxed);
    if (watchdog_must_exit(limit, parent, started, started ? std::nullopt : unix_clock())) exit_now(kExitWatchdog);
  }
}

bool start_watchdog(std::uint64_t deadline, std::uint32_t parent_pid) {
  try {
    // Detaching is required: destroying a std::thread that is still joinable terminates the
    // process.
    std::thread(watch_parent, deadline, parent_pid).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace varnel::helper
