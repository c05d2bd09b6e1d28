#pragma once
// Test automation, off unless VARNEL_AUTOMATION is "1": the window accepts a WebDriver session
// (Linux), and the application serves test commands beside its own, so that a test driving the
// window can reach what no ordinary command shows on demand:
//   automation_emit    {event, payloads: [JSON text, ...]}: emits the event once per payload, in
//                      order, from a worker thread; answers null at once;
//   automation_hold    {value: JSON text}: stays unanswered until automation_release;
//   automation_release {}: from a worker thread, answers every held call with its value, then
//                      itself with null;
//   automation_throw   {}: its body throws, so a test can watch the shell answer a call whose
//                      handling failed.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/app_handle.hpp"
#include "runtime/task_runtime.hpp"
#include "shell/invoke.hpp"

namespace varnel::app {

inline constexpr const char* kAutomationVariable = "VARNEL_AUTOMATION";

bool automation_requested();

class AutomationCommands {
 public:
  explicit AutomationCommands(TaskRuntime& runtime) : runtime_(runtime) {}
  AutomationCommands(const AutomationCommands&) = delete;
  AutomationCommands& operator=(const AutomationCommands&) = delete;

  // True when `request` is one of the test commands (it is then answered, now or later, or it
  // throws). Events go to `app`.
  bool handle(shell::InvokeRequest& request, AppHandle& app);

 private:
  TaskRuntime& runtime_;
  std::mutex mutex_;
  std::vector<std::pair<shell::Responder, std::string>> held_;
};

}  // namespace varnel::app
