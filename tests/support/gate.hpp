#pragma once
// A gate for tests that hold work on its own thread: each thread that reaches it is counted and
// waits until the test opens it; the test waits until enough threads have arrived.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace varnel::testing {

class Gate {
 public:
  // Called by the held thread: counts it in, then waits until the gate opens.
  void hold_here() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // True once `n` threads have arrived, false when they have not within `limit`.
  bool wait_arrived(int n, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return arrived_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

}  // namespace varnel::testing
