#pragma once
// A command context for dispatcher tests: fresh state, an event sink that records, the real
// worker pool, and answers collected with a wait.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_spec.hpp"
#include "dispatcher/dispatch_command.hpp"

namespace varnel::app::testing {

struct NoEvents final : AppHandle {
  void emit(std::string_view, std::string) override {}
};

struct DispatchFixture {
  AppState state;
  NoEvents events;
  std::unique_ptr<TaskRuntime> runtime = make_worker_pool(2);
  CommandContext ctx{state, events, *runtime, nullptr};

  // Sends one request; gives whether the dispatcher took it and a future of its answer.
  struct Sent {
    bool taken;
    std::shared_future<shell::Reply> answer;
  };
  Sent send(std::string command, shell::Payload payload) {
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto count = std::make_shared<int>(0);
    shell::InvokeRequest req{std::move(command), std::move(payload), [promise, count](shell::Reply r) {
                               if ((*count)++ == 0) promise->set_value(std::move(r));
                             }};
    bool taken = dispatch_command(ctx, req);
    return {taken, promise->get_future().share()};
  }
  static shell::Reply wait(const Sent& s) {
    if (s.answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {false, "<no answer>"};
    return s.answer.get();
  }
};

}  // namespace varnel::app::testing
