/*
 * Supplies the real clock behind WaitClock.
 */
#include "helper_client/wait_clock.hpp"

#include <thread>

namespace varnel {

namespace {
class SystemWaitClock final : public WaitClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

WaitClock& system_wait_clock() {
  // Built at the first call, thread-safely by the language's rules, and shared by all callers.
  static SystemWaitClock clock;
  return clock;
}

}  // namespace varnel
