// The async runtime never lets blocking work sit on a worker: however many long commands run,
// a short task still finds a free worker at once; past the bound on blocking work the call is
// refused with an error and a log line, never left waiting.
#include "runtime/task_runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch_fixture.hpp"
#include "os/wide.hpp"
#include "shell/reply.hpp"
#include "support/http_test_server.hpp"
#include "support/gate.hpp"
#include "support/log_capture.hpp"

namespace varnel::app {
namespace {

using namespace std::chrono_literals;
using ::varnel::testing::Gate;
using ::varnel::testing::LogMark;

struct OpenAtEnd {
  std::shared_ptr<Gate> held;
  ~OpenAtEnd() { held->open(); }
};

// Spawns a task that runs one piece of held work; the future gives its result or what it threw.
std::future<std::string> spawn_long(TaskRuntime& runtime, const std::shared_ptr<Gate>& held) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto answer = done->get_future();
  runtime.spawn([&runtime, held, done] {
    try {
      done->set_value(std::to_string(runtime.run_blocking([held] {
        held->hold_here();
        return 1;
      })));
    } catch (const std::exception& e) {
      done->set_value(e.what());
    }
  });
  return answer;
}

TEST(TaskRuntime, LongWorkNeverHoldsAWorker) {
  auto runtime = make_worker_pool(2);
  auto held = std::make_shared<Gate>();
  OpenAtEnd guard{held};
  std::vector<std::future<std::string>> long_ones;
  for (int i = 0; i < 6; ++i) long_ones.push_back(spawn_long(*runtime, held));
  ASSERT_TRUE(held->wait_arrived(6)) << "six long tasks run at once on a pool of two workers";

  std::promise<void> short_done;
  runtime->spawn([&] { short_done.set_value(); });
  EXPECT_EQ(short_done.get_future().wait_for(5s), std::future_status::ready);

  held->open();
  for (auto& f : long_ones) {
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(f.get(), "1");
  }
}

TEST(TaskRuntime, PastItsBoundBlockingWorkIsRefusedAndLogged) {
  auto runtime = make_worker_pool(2, 3);
  auto held = std::make_shared<Gate>();
  OpenAtEnd guard{held};
  std::vector<std::future<std::string>> long_ones;
  for (int i = 0; i < 3; ++i) long_ones.push_back(spawn_long(*runtime, held));
  ASSERT_TRUE(held->wait_arrived(3));

  LogMark mark;
  auto refused = spawn_long(*runtime, held);
  ASSERT_EQ(refused.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(refused.get(), "too many long tasks at once (3 running)");
  ASSERT_EQ(mark.lines("runtime").size(), 1u);
  EXPECT_EQ(mark.lines("runtime")[0].event, "runtime.busy");
  EXPECT_EQ(mark.lines("runtime")[0].fields, (std::vector<std::pair<std::string, std::string>>{{"running", "3"}}));

  held->open();
  for (auto& f : long_ones) EXPECT_EQ(f.get(), "1");
  // The ended tasks gave their room back: blocking work runs again.
  auto next = std::make_shared<Gate>();
  next->open();
  auto later = spawn_long(*runtime, next);
  ASSERT_EQ(later.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(later.get(), "1");
}

// The place of a piece of blocking work is free again before its caller answers: a long command
// started right after the previous one answered is never refused at a bound of one.
TEST(TaskRuntime, BackToBackBlockingWorkAtABoundOfOneIsNeverRefused) {
  auto runtime = make_worker_pool(2, 1);
  int refused = 0;
  for (int i = 0; i < 500; ++i) {
    auto answer = spawn_long(*runtime, [] {
      auto open = std::make_shared<Gate>();
      open->open();
      return open;
    }());
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    if (answer.get() != "1") ++refused;
  }
  EXPECT_EQ(refused, 0);
}

// Blocking work started off the pool counts toward the same bound, both ways round.
TEST(TaskRuntime, BlockingWorkOffThePoolCountsTowardTheBound) {
  auto runtime = make_worker_pool(2, 1);
  auto held = std::make_shared<Gate>();
  auto outside = std::async(std::launch::async, [&] {
    return runtime->run_blocking([held] {
      held->hold_here();
      return 2;
    });
  });
  OpenAtEnd guard{held};  // opened before `outside` waits for its end
  ASSERT_TRUE(held->wait_arrived(1));
  auto from_worker = spawn_long(*runtime, held);
  ASSERT_EQ(from_worker.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(from_worker.get(), "too many long tasks at once (1 running)");
  EXPECT_THROW(runtime->run_blocking([] { return 3; }), RuntimeBusy);
  held->open();
  EXPECT_EQ(outside.get(), 2);

  // Held on a worker's thread now: the work off the pool is refused.
  auto second = std::make_shared<Gate>();
  OpenAtEnd second_guard{second};
  auto on_worker = spawn_long(*runtime, second);
  ASSERT_TRUE(second->wait_arrived(1));
  EXPECT_THROW(runtime->run_blocking([] { return 3; }), RuntimeBusy);
  second->open();
  EXPECT_EQ(on_worker.get(), "1");
  EXPECT_EQ(runtime->run_blocking([] { return 4; }), 4);
}

// A task that throws ends as a log line; the worker stays and takes the next task.
TEST(TaskRuntime, ATaskThatThrowsIsLoggedAndTheWorkerGoesOn) {
  auto runtime = make_worker_pool(1);
  LogMark mark;
  runtime->spawn([] { throw std::bad_alloc(); });
  std::promise<void> next;
  runtime->spawn([&] { next.set_value(); });
  ASSERT_EQ(next.get_future().wait_for(5s), std::future_status::ready);
  auto lines = mark.lines("runtime");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].event, "runtime.task_failed");
  EXPECT_EQ(lines[0].fields, (std::vector<std::pair<std::string, std::string>>{{"detail", "std::bad_alloc"}}));
}

TEST(TaskRuntime, BlockingWorkOutsideTheWorkersGetsAThreadOfItsOwn) {
  auto runtime = make_worker_pool(1);
  const auto caller = std::this_thread::get_id();
  EXPECT_NE(runtime->run_blocking([] { return std::this_thread::get_id(); }), caller);
  EXPECT_THROW(runtime->run_blocking([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
}

void set_endpoint(const std::string& url) {
#ifdef _WIN32
  _wputenv_s(L"VARNEL_UPDATER_ENDPOINT", os::to_wide(url).c_str());
#else
  setenv("VARNEL_UPDATER_ENDPOINT", url.c_str(), 1);
#endif
}

TEST(DispatchCommand, SixLongCommandsLeaveRoomForAShortAsyncCall) {
  ::varnel::testing::HttpTestServer server;
  server.set("/latest.json", ::varnel::testing::Route{.body = "{}", .header_delay = 60s});
  set_endpoint(server.url("/latest.json"));
  testing::DispatchFixture f;  // two workers
  std::vector<testing::DispatchFixture::Sent> checks;
  for (int i = 0; i < 6; ++i) checks.push_back(f.send("update_check", shell::JsonPayload{"{}"}));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (server.requests().size() < 6 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.requests().size(), 6u) << "the six checks run at once";

  // No model chosen: the write is refused at once, from its own task.
  auto write = f.send("write_execute", shell::JsonPayload{R"({"force":false})"});
  ASSERT_EQ(write.answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(write.answer.get(), shell::reject(CoreError::make("RK-WIZARD-STATE").to_json()));

  server.stop();
  for (const auto& c : checks) {
    shell::Reply r = testing::DispatchFixture::wait(c);
    EXPECT_FALSE(r.ok) << r.json;
    EXPECT_TRUE(r.json.starts_with(R"({"code":"RK-)")) << r.json;
  }
#ifdef _WIN32
  _wputenv_s(L"VARNEL_UPDATER_ENDPOINT", L"");
#else
  unsetenv("VARNEL_UPDATER_ENDPOINT");
#endif
}

}  // namespace
}  // namespace varnel::app
