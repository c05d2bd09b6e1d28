#pragma once
// Where the asynchronous commands run: a small pool of detached workers for the command tasks,
// and a thread of its own for each piece of blocking work (a download, a write, an update).
// Blocking work never holds a worker: the pool always keeps its full number of workers free for
// the next task. Nothing is ever joined at the end of the process.

#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace varnel::app {

// Thrown by run_blocking when the runtime takes no more blocking work at the moment; the task's
// body answers it as its own failure.
class RuntimeBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;
  // Runs `task` later on a worker. Never blocks the caller. Whatever `task` throws ends as a log
  // line; the worker goes on.
  virtual void spawn(std::function<void()> task) = 0;

  // Runs `work` on a blocking-task thread and gives its result; the rest of the calling task
  // goes on on that same thread. Called from a worker of this runtime, the worker hands its
  // place in the pool to a new worker and becomes the blocking-task thread itself; called from
  // any other thread, the work gets a thread of its own and the caller waits for it. Either way
  // the work counts toward the bound on blocking work from the moment it is taken until it
  // returns, and its place is free again before the caller sees the result. An exception thrown
  // by `work`, or RuntimeBusy, comes back out of this call.
  template <class F>
  std::invoke_result_t<F> run_blocking(F work) {
    const bool here = enter_blocking();
    BlockingPlace place{*this};
    if (here) return work();
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    std::future<R> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    return done.get();
  }

 protected:
  // Takes a place for one piece of blocking work, or throws RuntimeBusy when the runtime's bound
  // is reached. True when the calling thread may run the work itself (it is, or has just become,
  // a thread out of the pool); false when the work needs a thread of its own.
  virtual bool enter_blocking() { return false; }
  // Gives the place back; called once for each enter_blocking that returned.
  virtual void leave_blocking() noexcept {}

 private:
  struct BlockingPlace {
    TaskRuntime& runtime;
    ~BlockingPlace() { runtime.leave_blocking(); }
  };
};

// The runtime of the running program: a fixed number of worker threads, and at most
// `max_blocking` pieces of blocking work at once, started from workers or from any other thread
// (past it, run_blocking throws RuntimeBusy and the refusal is logged).
inline constexpr unsigned kMaxBlockingTasks = 32;
std::unique_ptr<TaskRuntime> make_worker_pool(unsigned workers, unsigned max_blocking = kMaxBlockingTasks);

}  // namespace varnel::app
