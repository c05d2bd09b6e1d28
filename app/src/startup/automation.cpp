/*
 * Serves the test commands by parsing the request's payload and handing the emits to the task
 * runtime. The returned bool tells the caller whether the request was consumed or is still to be
 * handled.
 */
#include "startup/automation.hpp"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/read.hpp"
#include "json/record.hpp"
#include "os/env.hpp"

namespace varnel::app {

bool automation_requested() { return os::env_text(kAutomationVariable) == "1"; }

bool automation_command(shell::InvokeRequest& request, TaskRuntime& runtime, AppHandle& app) {
  if (request.command == "automation_throw") throw std::runtime_error("automation_throw was asked to throw");
  if (request.command != "automation_emit") return false;
  const auto* payload = std::get_if<shell::JsonPayload>(&request.payload);
  std::optional<json::Value> doc;
  if (payload != nullptr) {
    if (auto parsed = json::parse(payload->text); parsed && parsed->is_object()) doc = std::move(*parsed);
  }
  const json::Value* event = doc ? doc->find("event") : nullptr;
  const json::Value* list = doc ? doc->find("payloads") : nullptr;
  // An absent "payloads" takes the error value, so the one test below refuses it just like a list
  // holding something other than strings.
  auto texts = list != nullptr ? json::get_array(*list, json::get_string)
                               : json::ReadResult<std::vector<std::string>>(std::unexpected(json::ReadError{}));
  if (event == nullptr || !event->is_string() || !texts) {
    request.respond(shell::refuse("automation_emit needs {event: text, payloads: [JSON text]}"));
    return true;
  }
  // The task owns copies of the name and texts because `doc` dies with this call; `app` is held by
  // reference and must outlive the task.
  runtime.spawn([&app, name = event->str, payloads = std::move(*texts)] {
    for (const auto& p : payloads) app.emit(name, p);
  });
  request.respond(shell::resolve("null"));
  return true;
}

}  // namespace varnel::app
