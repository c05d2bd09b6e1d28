#pragma once
// The Windows window shell: the single-instance facility, the main window with its WebView2 page,
// the shell core's router for the page's calls and its event hub for the application's events.
//
//   build()  claims the single instance; a second start forwards its arguments and directory to
//            the running instance and gets SecondStart (the program then ends with 0);
//   run()    creates the main window from the configuration and runs the event loop on this
//            thread; it ends with the exit code, or with the reason the window could not be made.
//
// Calls of the page and their answers travel as web messages (web_message_bridge.hpp); answers
// and events are handed to the window thread, in order, from whichever thread produced them.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "config/app_config.hpp"
#include "shell/event_hub.hpp"
#include "shell/router.hpp"
#include "shell/win32/automation_commands.hpp"
#include "shell/win32/main_window.hpp"
#include "shell/win32/single_instance.hpp"
#include "shell/win32/web_message_bridge.hpp"
#include "shell/win32/webview_host.hpp"
#include "shell/win32/window_thread_queue.hpp"

namespace varnel::app::win32 {

struct SecondStart {};

class Win32Shell final : public shell::ProcessControl {
 public:
  // Called on the window thread when a second start forwarded to this instance.
  using SecondStartCallback = std::function<void(Win32Shell&, ForwardedStart)>;

  // `context` must outlive the shell.
  static std::expected<std::variant<std::unique_ptr<Win32Shell>, SecondStart>, std::string> build(
      const AppContext& context, SecondStartCallback on_second_start);
  ~Win32Shell() override;

  // The application's own commands (the dispatcher); set before run().
  void set_app_commands(shell::AppCommandHandler handler);
  // The handle through which the application emits events.
  shell::EventHub& events() { return events_; }
  MainWindow& main_window() { return window_; }

  std::expected<int, std::string> run();

  void exit_process(int code) override;  // window thread

 private:
  Win32Shell(const AppContext& context, std::unique_ptr<SingleInstance> instance);
  void fail(std::string reason);

  const AppContext& context_;
  std::unique_ptr<SingleInstance> instance_;
  WindowThreadQueue queue_;
  MainWindow window_;
  WebViewHost host_;
  WebMessageBridge bridge_;
  shell::EventHub events_;
  shell::AppCommandHandler app_commands_;
  std::unique_ptr<AutomationCommands> automation_;  // under VARNEL_AUTOMATION only
  std::unique_ptr<shell::Router> router_;
  SecondStartCallback on_second_start_;
  std::string failure_;
  bool failed_ = false;
  bool com_ready_ = false;
};

}  // namespace varnel::app::win32
