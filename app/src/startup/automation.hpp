#pragma once
// Test automation, off unless VARNEL_AUTOMATION is "1": the window accepts a WebDriver session,
// and the application serves two test commands beside its own:
//   "automation_emit" {event, payloads: [JSON text, ...]} emits the event once per payload, in
//       order, from a worker thread, so a test can watch events travel to the page;
//   "automation_throw" {} throws from the command handler, so a test can watch the shell answer
//       a call whose handling failed.

#include "runtime/app_handle.hpp"
#include "runtime/task_runtime.hpp"
#include "shell/invoke.hpp"

namespace varnel::app {

inline constexpr const char* kAutomationVariable = "VARNEL_AUTOMATION";

bool automation_requested();

// True when `request` is one of the test commands (it is then answered, or it throws).
bool automation_command(shell::InvokeRequest& request, TaskRuntime& runtime, AppHandle& app);

}  // namespace varnel::app
