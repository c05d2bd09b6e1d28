// varnel on Windows: the start-up in its order, then the Win32 + WebView2 window shell's event
// loop. A windowed program: fatal texts go to whatever standard error it was given.
#include <memory>
#include <string>
#include <variant>

#include "commands/command_spec.hpp"
#include "dispatcher/dispatch_command.hpp"
#include "enumerate/enumerator.hpp"
#include "runtime/task_runtime.hpp"
#include "shell/win32/win32_shell.hpp"
#include "startup/start_app.hpp"

using namespace varnel;
using namespace varnel::app;

namespace {

// A later start was forwarded here: the main window comes to the front unless it is minimized;
// the forwarded arguments and directory are not used.
void single_instance_callback(win32::Win32Shell& shell, ForwardedStart) { shell.main_window().raise(); }

}  // namespace

int main() {
  // 1-3: working directory, log, start record.
  begin_start();

  // 4-8: the state and the command handler the shell will be built with. The state, the runtime
  // and the command context live until the process ends.
  auto* state = new AppState;
  TaskRuntime* runtime = make_worker_pool(4).release();
  CommandContext* commands = nullptr;
  shell::AppCommandHandler handler = [&commands](shell::InvokeRequest& request) {
    return dispatch_command(*commands, request);
  };

  // 9: the compiled-in configuration, on a thread with an 8 MiB stack.
  static AppContext* context = new AppContext(build_context());

  // 10: the shell (single instance first). A later start ends here with 0.
  auto built = win32::Win32Shell::build(*context, &single_instance_callback);
  if (!built) fatal(std::string(kShellFailure) + ": " + built.error());
  if (std::holds_alternative<win32::SecondStart>(*built)) end_process(0);
  win32::Win32Shell* shell = std::get<std::unique_ptr<win32::Win32Shell>>(*built).release();
  commands = new CommandContext{*state, shell->events(), *runtime,
                                [](const std::filesystem::path& app_data) { return new_disk_enumerator(app_data); }};
  shell->set_app_commands(std::move(handler));

  // 11: the event loop; the main window is made as it starts.
  auto ran = shell->run();
  if (!ran) fatal(std::string(kSetupFailure) + ran.error());
  end_process(*ran);
}
