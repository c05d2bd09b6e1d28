// Out of memory at any allocation of a command's task, of a worker or of the dispatcher's own
// handling of a failure: the thread goes on, and the call ends answered with an error or with a
// log line saying why it could not be. Each round fails a later allocation (one, or two in a
// row), until a round fails none.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dispatch_fixture.hpp"
#include "support/failing_allocator.hpp"
#include "support/log_capture.hpp"

namespace varnel::app {
namespace {

using namespace std::chrono_literals;
using ::varnel::testing::ExemptThread;
using ::varnel::testing::LogMark;

// Runs each task at once on a thread of its own, whose allocations are the only ones counted,
// and notes whether anything escaped the task.
struct ThreadPerTask final : TaskRuntime {
  bool escaped = false;
  void spawn(std::function<void()> task) override {
    std::thread([&] {
      try {
        task();
      } catch (...) {
        escaped = true;
      }
    }).join();
  }
};

std::vector<std::string> events(const LogMark& mark) {
  std::vector<std::string> out;
  for (const auto& line : mark.lines("app")) out.push_back(line.event);
  return out;
}

TEST(OutOfMemory, AnAsyncCallEndsAnsweredOrLoggedWhereverAnAllocationFails) {
  ExemptThread test_thread;
  testing::DispatchFixture f;
  ThreadPerTask runtime;
  CommandContext ctx{f.state, f.events, runtime, nullptr};
  long rounds = 0;
  // One failure, then two in a row (the second one in the handling of the first).
  for (long count : {1, 2})
  for (long n = 0;; ++n) {
    SCOPED_TRACE(std::to_string(count) + " from " + std::to_string(n));
    LogMark mark;
    std::vector<shell::Reply> answers;
    shell::InvokeRequest req{"write_execute", shell::JsonPayload{R"({"force":false})"}, [&](shell::Reply r) {
                               ExemptThread recording;
                               answers.push_back(std::move(r));
                             }};
    ::varnel::testing::fail_allocation(n, count);
    const bool taken = dispatch_command(ctx, req);
    const bool failed = ::varnel::testing::stop_failing();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(runtime.escaped) << "a failure escaped the task's thread";
    ASSERT_LE(answers.size(), 1u);
    if (answers.empty()) {
      EXPECT_EQ(events(mark), std::vector<std::string>{"command.unanswered"});
    } else {
      EXPECT_FALSE(answers[0].ok);
      EXPECT_TRUE(answers[0].json.starts_with(R"({"code":"RK-)")) << answers[0].json;
    }
    if (!failed) {
      // Nothing failed: the real answer.
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0], shell::reject(CoreError::make("RK-WIZARD-STATE").to_json()));
      break;
    }
    ++rounds;
  }
  EXPECT_GT(rounds, 3) << "the failing allocator did not reach the task";
}

// A worker whose task runs out of memory anywhere (its blocking work, the new worker that takes
// its place) logs or answers the failure and the pool goes on taking tasks.
TEST(OutOfMemory, TheWorkerPoolOutlivesAFailedAllocationAnywhereInATask) {
  ExemptThread test_thread;
  auto runtime = make_worker_pool(1, 4);
  long rounds = 0;
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    ::varnel::testing::fail_allocation(n);
    runtime->spawn([&runtime, done] {
      std::string text;
      try {
        text = std::to_string(runtime->run_blocking([] { return std::vector<int>(64, 1).size(); }));
      } catch (const std::exception& e) {
        ExemptThread recording;
        text = e.what();
      }
      ExemptThread recording;
      done->set_value(text);
    });
    const bool finished = result.wait_for(10s) == std::future_status::ready;
    const bool failed = ::varnel::testing::stop_failing();
    ASSERT_TRUE(finished) << "the task never ended";
    const std::string text = result.get();
    EXPECT_TRUE(text == "64" || text == "std::bad_alloc") << text;
    // The pool still takes tasks.
    std::promise<void> next;
    runtime->spawn([&] { next.set_value(); });
    ASSERT_EQ(next.get_future().wait_for(10s), std::future_status::ready);
    if (!failed) break;
    ++rounds;
  }
  EXPECT_GT(rounds, 0) << "the failing allocator did not reach the worker";
}

}  // namespace
}  // namespace varnel::app
