#pragma once
// The shell's command router, shared by every window backend. A backend hands it each call of
// the page on the event-loop thread; the router answers it exactly once:
//   - the shell's own commands: run when granted to the calling window and origin, else
//     "Command <name> not allowed by ACL"; a shell name the shell does not know is not found;
//   - every other name goes to the application's handler (the dispatcher), which takes the call
//     (true) or leaves it (false: "Command <name> not found");
//   - a page of a foreign origin is served nothing.

#include <functional>
#include <span>
#include <string_view>

#include "shell/command_grant.hpp"
#include "shell/event_hub.hpp"
#include "shell/invoke.hpp"

namespace varnel::app::shell {

// The process facility a backend provides. `exit_process` ends the program with `code`; it may
// return first (the backend quits its loop and exits), the call is not answered either way.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  virtual void exit_process(int code) = 0;
};

// The application's own commands: true when the name is one of them (the request is then
// answered by the handler, now or later).
using AppCommandHandler = std::function<bool(InvokeRequest& request)>;

class Router {
 public:
  Router(AppCommandHandler app, EventHub& events, ProcessControl& process,
         std::span<const CommandGrant> grants = main_window_grants());

  void route(const CallSource& source, InvokeRequest request);

  // A message posted by the bridge (see page_message.hpp); an unreadable one is refused with the
  // reader's text.
  void route_message(const CallSource& source, std::string_view message, Responder respond);

 private:
  void run_shell_command(InvokeRequest& request);

  AppCommandHandler app_;
  EventHub& events_;
  ProcessControl& process_;
  std::span<const CommandGrant> grants_;
};

std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);

}  // namespace varnel::app::shell
