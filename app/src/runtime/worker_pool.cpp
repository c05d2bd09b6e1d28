#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "error/failure_text.hpp"
#include "log/log.hpp"
#include "runtime/task_runtime.hpp"

namespace varnel::app {
namespace {

// The queue lives on the heap and is shared with the detached threads, so the process can end
// (and the pool object be destroyed) while tasks still run.
struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  unsigned max_blocking = 0;
  unsigned blocking = 0;  // pieces of blocking work running now, on any thread
};

// The queue whose worker this thread is, and the one it left for blocking work, if any.
thread_local Queue* t_worker_of = nullptr;
thread_local Queue* t_left = nullptr;

// A task that threw: the worker logs it and goes on.
void log_task_failure(std::exception_ptr failure) noexcept {
  try {
    log_event("runtime", "runtime.task_failed", {{"detail", failure_text(failure)}});
  } catch (...) {
    // Not even the line could be made (out of memory): nothing else is left to do.
  }
}

void work(const std::shared_ptr<Queue>& q) {
  t_worker_of = q.get();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(q->mutex);
      q->ready.wait(lock, [&] { return !q->tasks.empty(); });
      task = std::move(q->tasks.front());
      q->tasks.pop_front();
    }
    try {
      task();
    } catch (...) {
      log_task_failure(std::current_exception());
    }
    // This thread gave its place to another worker for blocking work; its task is over.
    if (t_left == q.get()) return;
  }
}

void start_worker(const std::shared_ptr<Queue>& queue) {
  std::thread([queue] { work(queue); }).detach();
}

class WorkerPool final : public TaskRuntime {
 public:
  WorkerPool(unsigned workers, unsigned max_blocking) : queue_(std::make_shared<Queue>()) {
    queue_->max_blocking = max_blocking;
    for (unsigned i = 0; i < (workers == 0 ? 1 : workers); ++i) start_worker(queue_);
  }

  void spawn(std::function<void()> task) override {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->tasks.push_back(std::move(task));
    }
    queue_->ready.notify_one();
  }

 protected:
  bool enter_blocking() override {
    Queue* q = queue_.get();
    unsigned running = 0;
    {
      std::lock_guard lock(q->mutex);
      running = q->blocking;
      if (running < q->max_blocking) {
        const bool worker = t_worker_of == q;
        if (worker) start_worker(queue_);  // may throw; nothing has changed then
        ++q->blocking;
        if (worker) {
          t_worker_of = nullptr;
          t_left = q;
        }
        return worker || t_left == q;
      }
    }
    const std::string text = "too many long tasks at once (" + std::to_string(running) + " running)";
    log_event("runtime", "runtime.busy", {{"running", std::to_string(running)}});
    throw RuntimeBusy(text);
  }

  void leave_blocking() noexcept override {
    std::lock_guard lock(queue_->mutex);
    --queue_->blocking;
  }

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace

std::unique_ptr<TaskRuntime> make_worker_pool(unsigned workers, unsigned max_blocking) {
  return std::make_unique<WorkerPool>(workers, max_blocking);
}

}  // namespace varnel::app
