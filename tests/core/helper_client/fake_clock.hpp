#pragma once
// A clock for tests: time moves only when someone sleeps (or `step` per reading).

#include <chrono>
#include <vector>

#include "helper_client/wait_clock.hpp"

namespace varnel::test {

class FakeClock final : public WaitClock {
 public:
  time_point t{};
  duration step{};  // added on every reading, for waits whose work takes time
  std::vector<duration> sleeps;
  time_point now() override {
    t += step;
    return t;
  }
  void sleep_for(duration d) override {
    sleeps.push_back(d);
    t += d;
  }
};

}  // namespace varnel::test
