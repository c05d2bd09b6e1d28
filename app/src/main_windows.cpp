// The program's entry on Windows: working directory and log, the start record, the compiled-in
// configuration (built on a thread with an 8 MiB stack), then the Win32 window shell, whose
// single-instance facility ends a second start here with 0, and whose event loop runs the rest
// of the program on this thread.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "commands/command_spec.hpp"
#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "dispatcher/dispatch_command.hpp"
#include "enumerate/enumerator.hpp"
#include "log/log.hpp"
#include "runtime/task_runtime.hpp"
#include "shell/win32/win32_shell.hpp"
#include "startup/big_stack.hpp"
#include "startup/cache_dir.hpp"
#include "startup/start_record.hpp"
#include "state/app_state.hpp"

namespace {

using namespace varnel::app;

// The program has no console: the text goes to whatever standard error it was given. The
// process ends without waiting for anything (background tasks end with it).
[[noreturn]] void fatal(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(nullptr);
  std::_Exit(1);
}

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// A second start was forwarded here: the main window comes to the front unless it is
// minimized; the forwarded arguments and directory are not used.
void single_instance_callback(win32::Win32Shell& shell, win32::ForwardedStart) {
  shell.main_window().raise();
}

}  // namespace

int main() {
  std::filesystem::path dir = cache_dir();
  std::optional<std::filesystem::path> log_path = varnel::init_log(dir);
  log_start(log_path);

  AppState state;

  std::optional<AppContext> context;
  if (!run_with_big_stack([&context] { context.emplace(app_context(embedded_assets())); })) {
    fatal("unable to create thread with 8MiB stack");
  }

  auto built = win32::Win32Shell::build(*context, &single_instance_callback);
  if (!built) fatal("error while running Varnel: " + built.error());
  if (std::holds_alternative<win32::SecondStart>(*built)) end_process(0);
  win32::Win32Shell& window_shell = *std::get<std::unique_ptr<win32::Win32Shell>>(*built);

  std::unique_ptr<TaskRuntime> runtime = make_worker_pool(4);
  CommandContext commands{state, window_shell.events(), *runtime, [](const std::filesystem::path& app_data) {
                            return varnel::new_disk_enumerator(app_data);
                          }};
  window_shell.set_app_commands([&commands](shell::InvokeRequest& request) {
    return dispatch_command(commands, request);
  });

  auto ended = window_shell.run();
  if (!ended) fatal("Failed to setup app: " + ended.error());
  end_process(*ended);
}
