#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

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
  unsigned blocking = 0;  // threads that left the pool for blocking work and still run their task
};

// The queue whose worker this thread is, and the one it left for blocking work, if any.
thread_local Queue* t_worker_of = nullptr;
thread_local Queue* t_left = nullptr;

void start_worker(const std::shared_ptr<Queue>& queue);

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
    task();
    if (t_left == q.get()) {
      // This thread gave its place to another worker for the blocking work; the task is over.
      std::lock_guard lock(q->mutex);
      --q->blocking;
      return;
    }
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
  bool leave_pool() override {
    Queue* q = queue_.get();
    if (t_left == q) return true;  // a second piece of blocking work in the same task
    if (t_worker_of != q) return false;
    unsigned running = 0;
    {
      std::lock_guard lock(q->mutex);
      running = q->blocking;
      if (running < q->max_blocking) {
        start_worker(queue_);  // may throw; nothing has changed then
        ++q->blocking;
        t_worker_of = nullptr;
        t_left = q;
        return true;
      }
    }
    const std::string text = "too many long tasks at once (" + std::to_string(running) + " running)";
    log_event("runtime", "runtime.busy", {{"running", std::to_string(running)}});
    throw RuntimeBusy(text);
  }

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace

std::unique_ptr<TaskRuntime> make_worker_pool(unsigned workers, unsigned max_blocking) {
  return std::make_unique<WorkerPool>(workers, max_blocking);
}

}  // namespace varnel::app
