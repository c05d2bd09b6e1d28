/*
 * Serves the test commands by comparing the command name in turn; an unknown name returns false
 * with the request untouched. Emitting and releasing hand their work to the runtime through
 * run_logged, while holding parks the request's responder in held_ until a release takes the whole
 * list. The mutex guards held_ only while it is changed, not while answers are given.
 */
#include "dispatcher/automation.hpp"

#include <exception>
#include <optional>
#include <stdexcept>

#include "json/read.hpp"
#include "json/record.hpp"
#include "log/log.hpp"
#include "os/env.hpp"

namespace varnel::app {
namespace {

// Gives nothing for a payload that is not JSON text, does not parse or is not an object; the
// callers turn each of these into the same refusal.
std::optional<json::Value> args_object(const shell::InvokeRequest& request) {
  const auto* payload = std::get_if<shell::JsonPayload>(&request.payload);
  if (payload == nullptr) return std::nullopt;
  auto doc = json::parse(payload->text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

// Runs `work` on the runtime; what it throws is logged, never carried into the worker.
template <typename Work>
void run_logged(TaskRuntime& runtime, const char* name, Work work) {
  // Only the pointer `name` is captured, so it must outlive the task; the callers pass string
  // literals.
  runtime.spawn([name, work = std::move(work)]() mutable {
    try {
      work();
    } catch (const std::exception& e) {
      log_event("app", "automation.fault", {{"command", name}, {"detail", e.what()}});
    } catch (...) {
      log_event("app", "automation.fault", {{"command", name}});
    }
  });
}

}  // namespace

bool automation_requested() { return os::env_text(kAutomationVariable) == "1"; }

bool AutomationCommands::handle(shell::InvokeRequest& request, AppHandle& app) {
  const std::string& cmd = request.command;
  // Thrown before anything is answered, so the caller gets the exception with the request still
  // open.
  if (cmd == "automation_throw") throw std::runtime_error("automation_throw was asked to throw");

  if (cmd == "automation_emit") {
    auto args = args_object(request);
    // `event` and `list` point into `args`, which must stay alive while they are used.
    const json::Value* event = args ? args->find("event") : nullptr;
    const json::Value* list = args ? args->find("payloads") : nullptr;
    // A missing list becomes a read error, so one test of `texts` covers both an absent and a
    // malformed list.
    auto texts = list != nullptr ? json::get_array(*list, json::get_string)
                                 : json::ReadResult<std::vector<std::string>>(std::unexpected(json::ReadError{}));
    if (event == nullptr || !event->is_string() || !texts) {
      request.respond(shell::refuse("automation_emit needs {event: text, payloads: [JSON text]}"));
      return true;
    }
    // The name and texts are owned by the task because `args` ends with this call; `app` is
    // captured by reference and must outlive the task.
    run_logged(runtime_, "automation_emit", [&app, name = event->str, payloads = std::move(*texts)] {
      for (const auto& p : payloads) app.emit(name, p);
    });
    // The null says that the task was handed over, not that the events have been emitted.
    request.respond(shell::resolve("null"));
    return true;
  }

  if (cmd == "automation_hold") {
    auto args = args_object(request);
    const json::Value* value = args ? args->find("value") : nullptr;
    if (value == nullptr || !value->is_string()) {
      request.respond(shell::refuse("automation_hold needs {value: JSON text}"));
      return true;
    }
    std::lock_guard lock(mutex_);
    // The responder is moved out, so this request can no longer be answered from here.
    held_.emplace_back(std::move(request.respond), value->str);
    return true;
  }

  if (cmd == "automation_release") {
    std::vector<std::pair<shell::Responder, std::string>> held;
    {
      std::lock_guard lock(mutex_);
      // Emptying the list under the lock means each held call is released once; a call held after
      // this waits for the next release.
      held = std::exchange(held_, {});
    }
    // The release's own responder moves into the task too, so its null comes after the held
    // answers, which go out in the order they were held.
    run_logged(runtime_, "automation_release", [held = std::move(held), respond = std::move(request.respond)] {
      for (const auto& [answer, value] : held) answer(shell::resolve(value));
      respond(shell::resolve("null"));
    });
    return true;
  }
  return false;
}

}  // namespace varnel::app
