#pragma once
// Runs a piece of start-up work on a thread of its own with an 8 MiB stack and waits for it.

#include <cstddef>
#include <functional>

namespace varnel::app {

inline constexpr std::size_t kBigStackBytes = 8'388'608;

// False when the thread cannot be started (the work has not run).
bool run_with_big_stack(const std::function<void()>& work);

}  // namespace varnel::app
