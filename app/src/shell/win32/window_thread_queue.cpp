#include "shell/win32/window_thread_queue.hpp"

#include <utility>

#include "shell/win32/boundary_fault.hpp"

namespace varnel::app::win32 {

void WindowThreadQueue::attach(HWND window) {
  std::lock_guard lock(mutex_);
  window_ = window;
  if (!queue_.empty() && !wake_pending_) {
    wake_pending_ = PostMessageW(window_, kWakeMessage, 0, 0) != 0;
  }
}

void WindowThreadQueue::detach() {
  std::lock_guard lock(mutex_);
  window_ = nullptr;
  queue_.clear();
  wake_pending_ = false;
}

void WindowThreadQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  // One wake message at a time: the drain takes everything queued until then.
  if (window_ != nullptr && !wake_pending_) {
    wake_pending_ = PostMessageW(window_, kWakeMessage, 0, 0) != 0;
  }
}

void WindowThreadQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    wake_pending_ = false;
  }
  // Each item stands alone: one that throws is reported and the rest still run.
  for (auto& work : batch) {
    try {
      work();
    } catch (...) {
      report_fault("window thread work", std::current_exception());
    }
  }
}

}  // namespace varnel::app::win32
