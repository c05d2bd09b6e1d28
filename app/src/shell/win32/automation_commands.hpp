#pragma once
// Test-only commands of the Windows window, offered only when VARNEL_AUTOMATION is "1" (as on
// Linux), so that a test driving the window can reach what no ordinary command shows on demand:
//   automation_emit    {event, payloads: [JSON text, ...]}: emits the event once per payload, in
//                      order, from a thread of its own; answers null at once;
//   automation_hold    {value: JSON text}: stays unanswered until automation_release;
//   automation_release {}: from a thread of its own, answers every held call with its value,
//                      then itself with null;
//   automation_throw   {}: its body throws.

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/app_handle.hpp"
#include "shell/invoke.hpp"

namespace varnel::app::win32 {

inline constexpr const char* kAutomationVariable = "VARNEL_AUTOMATION";

// True when VARNEL_AUTOMATION is "1".
bool automation_requested();

class AutomationCommands {
 public:
  explicit AutomationCommands(AppHandle& events) : events_(events) {}
  ~AutomationCommands();
  AutomationCommands(const AutomationCommands&) = delete;
  AutomationCommands& operator=(const AutomationCommands&) = delete;

  // True when the request is one of these commands (it is then answered, now or later).
  bool handle(shell::InvokeRequest& request);

 private:
  AppHandle& events_;
  std::mutex mutex_;
  std::vector<std::pair<shell::Responder, std::string>> held_;
  std::vector<std::thread> threads_;
};

}  // namespace varnel::app::win32
