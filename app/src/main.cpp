// varnel: the start-up in its order, then the window shell's event loop. One sequence for both
// programs; the backend linked into the program (GTK on Linux, Win32 + WebView2 on Windows)
// provides build_shell. A windowed program on Windows: fatal texts go to whatever standard error
// it was given.
#include <memory>
#include <string>

#include "commands/command_spec.hpp"
#include "dispatcher/automation.hpp"
#include "dispatcher/dispatch_command.hpp"
#include "enumerate/enumerator.hpp"
#include "runtime/task_runtime.hpp"
#include "shell/window_shell.hpp"
#include "startup/start_app.hpp"

using namespace varnel;
using namespace varnel::app;

namespace {

// A later start was forwarded here: the main window comes to the front unless it is minimized;
// the forwarded arguments and directory are not used.
void single_instance_callback(WindowShell& shell, const ForwardedStart&) { shell.focus_main_window(); }

}  // namespace

int main(int argc, char** argv) {
  // 1-3: working directory, log, start record.
  const StartInfo start = begin_start();

  // 4-8: the builder with its two facilities, the state and the command handler. The state, the
  // runtime and the command context live until the process ends.
  auto* state = new AppState;
  TaskRuntime* runtime = make_worker_pool(4).release();
  // Test commands only under VARNEL_AUTOMATION.
  AutomationCommands* automation = automation_requested() ? new AutomationCommands(*runtime) : nullptr;
  CommandContext* commands = nullptr;
  ShellBuilder builder;
  builder.single_instance = &single_instance_callback;
  builder.work_dir = start.work_dir;
  builder.commands = [&commands, automation](shell::InvokeRequest& request) {
    if (dispatch_command(*commands, request)) return true;
    return automation != nullptr && automation->handle(request, commands->app);
  };
  builder.automation = automation != nullptr;
  builder.argc = argc;
  builder.argv = argv;

  // 9: the compiled-in configuration, on a thread with an 8 MiB stack.
  static AppContext* context = new AppContext(build_context());

  // 10: the shell (event loop, single instance, process exit). A later start ends here with 0.
  auto built = build_shell(*context, std::move(builder));
  if (!built) fatal(std::string(kShellFailure) + ": " + built.error());
  if (*built == nullptr) end_process(0);
  WindowShell* shell = built->release();  // lives until the process ends
  commands = new CommandContext{*state, shell->events(), *runtime,
                                [](const std::filesystem::path& app_data) { return new_disk_enumerator(app_data); }};

  // 11: the event loop; the main window is made as it starts.
  auto ran = shell->run();
  if (!ran) fatal(std::string(kSetupFailure) + ran.error());
  end_process(*ran);
}
