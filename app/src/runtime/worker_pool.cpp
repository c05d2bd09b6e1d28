#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "runtime/task_runtime.hpp"

namespace varnel::app {
namespace {

// The queue lives on the heap and is shared with the detached workers, so the process can end
// (and this object be destroyed) while tasks still run.
struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
};

class WorkerPool final : public TaskRuntime {
 public:
  explicit WorkerPool(unsigned workers) : queue_(std::make_shared<Queue>()) {
    for (unsigned i = 0; i < (workers == 0 ? 1 : workers); ++i) {
      std::thread([q = queue_] {
        for (;;) {
          std::function<void()> task;
          {
            std::unique_lock lock(q->mutex);
            q->ready.wait(lock, [&] { return !q->tasks.empty(); });
            task = std::move(q->tasks.front());
            q->tasks.pop_front();
          }
          task();
        }
      }).detach();
    }
  }

  void spawn(std::function<void()> task) override {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->tasks.push_back(std::move(task));
    }
    queue_->ready.notify_one();
  }

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace

std::unique_ptr<TaskRuntime> make_worker_pool(unsigned workers) { return std::make_unique<WorkerPool>(workers); }

}  // namespace varnel::app
