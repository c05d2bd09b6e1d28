#pragma once
// Work handed to the thread that created the environment (the program's window thread), run from
// its message loop: how the runtime completes its calls and raises its events. Like the runtime,
// every object answers only on that thread: a call from any other is refused with
// RPC_E_WRONG_THREAD (and counted, so a test sees it even where the program drops the failure).

#include <windows.h>

#include <functional>

namespace varnel::standin {

// Made on the window thread, once, before anything is handed over.
bool open_ui_thread();
// From any thread; dropped when no window thread exists.
void run_later(std::function<void()> work);

// Whether the caller is on the window thread.
bool on_window_thread();
// Counts a refused call and gives the runtime's answer to it. Every method of a stand-in object
// that the program calls (IUnknown's excepted, which any thread may call) starts with
//   if (!on_window_thread()) return wrong_thread();
HRESULT wrong_thread();
// The calls refused so far.
long wrong_thread_calls();

}  // namespace varnel::standin
