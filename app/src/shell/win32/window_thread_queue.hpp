#pragma once
// Runs work on a window's thread, in the order it was posted, from any thread. Posting appends to
// a locked queue and wakes the window with one message; the window drains the queue when that
// message arrives. Work posted after the window is gone is dropped.

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace varnel::app::win32 {

class WindowThreadQueue {
 public:
  // The message the window's procedure passes to drain().
  static constexpr UINT kWakeMessage = WM_APP + 1;

  void attach(HWND window);
  void detach();  // on the window thread, when the window is destroyed

  void post(std::function<void()> work);  // any thread
  void drain();                           // window thread

 private:
  std::mutex mutex_;
  HWND window_ = nullptr;
  bool wake_pending_ = false;
  std::deque<std::function<void()>> queue_;
};

}  // namespace varnel::app::win32
