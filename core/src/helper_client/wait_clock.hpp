#pragma once
// The monotonic clock and the sleep that the waits for the helper use; tests hand in their own.

#include <chrono>

namespace varnel {

class WaitClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~WaitClock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(duration d) = 0;
};

// std::chrono::steady_clock and std::this_thread::sleep_for.
WaitClock& system_wait_clock();

}  // namespace varnel
