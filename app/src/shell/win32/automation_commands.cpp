/*
 * Runs the test commands that emit events from another thread, hold calls open and release them
 * later, or throw. handle() takes a request by name and either answers it at once, stores its
 * responder in held_, or moves the responder into a thread that answers. mutex_ guards held_ and
 * threads_ inside handle(); the threads are joined only in the destructor.
 */
#include "shell/win32/automation_commands.hpp"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "json/read.hpp"
#include "json/record.hpp"
#include "shell/win32/boundary_fault.hpp"

namespace varnel::app::win32 {
namespace {

// Gives nullopt for a payload that is not JSON, does not parse or is not an object. The result
// owns the tree, so pointers from find() last only as long as it does.
std::optional<json::Value> args_object(const shell::InvokeRequest& request) {
  const auto* payload = std::get_if<shell::JsonPayload>(&request.payload);
  if (payload == nullptr) return std::nullopt;
  auto doc = json::parse(payload->text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

}  // namespace

bool automation_requested() {
  const char* v = std::getenv(kAutomationVariable);
  return v != nullptr && std::string_view(v) == "1";
}

AutomationCommands::~AutomationCommands() {
  // The emitting threads use this object and events_, so both must outlive them. Destroying a
  // thread that is still joinable would also end the program.
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

bool AutomationCommands::handle(shell::InvokeRequest& request) {
  const std::string& cmd = request.command;
  if (cmd == "automation_throw") throw std::runtime_error("automation_throw failed on purpose");

  if (cmd == "automation_emit") {
    auto args = args_object(request);
    const json::Value* event = args ? args->find("event") : nullptr;
    const json::Value* list = args ? args->find("payloads") : nullptr;
    // A missing list becomes the same error state as a failed read, so one test of texts covers
    // both.
    auto texts = list != nullptr ? json::get_array(*list, json::get_string)
                                 : json::ReadResult<std::vector<std::string>>(std::unexpected(json::ReadError{}));
    if (event == nullptr || !event->is_string() || !texts) {
      request.respond(shell::refuse("automation_emit needs {event: text, payloads: [JSON text]}"));
      return true;
    }
    std::lock_guard lock(mutex_);
    // Name and payloads are captured by value because args is gone once handle() returns.
    threads_.emplace_back([this, name = event->str, payloads = std::move(*texts)] {
      try {
        for (const auto& p : payloads) events_.emit(name, p);
      } catch (...) {
        report_fault("automation_emit", std::current_exception());
      }
    });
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
    held_.emplace_back(std::move(request.respond), value->str);
    return true;
  }

  if (cmd == "automation_release") {
    std::lock_guard lock(mutex_);
    // Emptying held_ under the lock hands each held call to exactly one release; a call held
    // afterwards waits for the next one.
    threads_.emplace_back([held = std::exchange(held_, {}), respond = std::move(request.respond)] {
      try {
        for (const auto& [answer, value] : held) answer(shell::resolve(value));
        respond(shell::resolve("null"));
      } catch (...) {
        report_fault("automation_release", std::current_exception());
      }
    });
    return true;
  }
  return false;
}

}  // namespace varnel::app::win32
