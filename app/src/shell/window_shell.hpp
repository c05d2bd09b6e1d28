#pragma once
// The shape every window backend has (GTK + WebKitGTK on Linux, Win32 + WebView2 on Windows), so
// that one start-up sequence serves both programs:
//   build_shell()  from the configuration and the builder: the event loop, the shell's own command
//                  sets, then the single-instance facility (a later start forwards its arguments
//                  to the running instance here and gets no shell) and the process-exit facility;
//   run()          creates the main window from the configuration and runs the event loop on
//                  this thread; the exit code, or why the main window could not be made.
// Exactly one backend is linked into a program; it defines build_shell.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "config/app_config.hpp"
#include "os/single_instance.hpp"
#include "runtime/app_handle.hpp"
#include "shell/router.hpp"

namespace varnel::app {

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // The handle through which the application emits events to the page, from any thread.
  virtual AppHandle& events() = 0;
  // Gives the main window the input focus, when it exists, is visible and is not minimized.
  virtual void focus_main_window() = 0;
  virtual std::expected<int, std::string> run() = 0;
};

// What start-up hands the backend before the shell is built.
struct ShellBuilder {
  // The single-instance facility: called on the main loop when a later start forwarded to this one.
  std::function<void(WindowShell&, const ForwardedStart&)> single_instance;
  // The working folder (where the facility may keep its channel).
  std::filesystem::path work_dir;
  // The application's own commands (the dispatcher).
  shell::AppCommandHandler commands;
  // WebDriver automation of the page (tests only).
  bool automation = false;
  // The program's arguments, for a toolkit that wants them.
  int argc = 0;
  char** argv = nullptr;
};

// Null for a later start that handed over to the running instance (the program then ends with 0).
// The error text says what could not be set up.
std::expected<std::unique_ptr<WindowShell>, std::string> build_shell(const AppContext& context, ShellBuilder builder);

// Writes a notice of a facility (a place it could not use) to standard error and the log.
void report_shell_notice(std::string_view notice);

}  // namespace varnel::app
