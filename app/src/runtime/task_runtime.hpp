#pragma once
// Where the asynchronous commands run: a small pool of detached workers for the command tasks,
// and a thread of its own for each piece of blocking work (a download, a write, an update).
// Nothing is ever joined at the end of the process.

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

namespace varnel::app {

class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;
  // Runs `task` later on a worker. Never blocks the caller.
  virtual void spawn(std::function<void()> task) = 0;

  // Runs `work` on a blocking-task thread of its own and waits for its result. An exception
  // thrown by `work` comes back out of this call.
  template <class F>
  std::invoke_result_t<F> run_blocking(F work) {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    std::future<R> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    return done.get();
  }
};

// The runtime of the running program: a fixed pool of worker threads.
std::unique_ptr<TaskRuntime> make_worker_pool(unsigned workers);

}  // namespace varnel::app
