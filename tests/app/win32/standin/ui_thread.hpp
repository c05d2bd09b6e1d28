#pragma once
// Work handed to the thread that created the environment (the program's window thread), run from
// its message loop: how the runtime completes its calls and raises its events.

#include <functional>

namespace varnel::standin {

// Made on the window thread, once, before anything is handed over.
bool open_ui_thread();
// From any thread; dropped when no window thread exists.
void run_later(std::function<void()> work);

}  // namespace varnel::standin
