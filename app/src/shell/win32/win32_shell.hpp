#pragma once
// The Windows window shell: the single-instance facility, the main window with its WebView2 page,
// the shell core's router for the page's calls and its event hub for the application's events.
//
//   build()  build_shell (window_shell.hpp) on Windows: claims the single instance; a later start
//            forwards its arguments and directory to the running instance and gets no shell (the
//            program then ends with 0);
//   run()    creates the main window from the configuration and runs the event loop on this
//            thread; it ends with the exit code, or with the reason the window could not be made.
//
// Calls of the page and their answers travel as web messages (web_message_bridge.hpp); answers
// and events are handed to the window thread, in order, from whichever thread produced them.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "config/app_config.hpp"
#include "os/single_instance.hpp"
#include "shell/event_hub.hpp"
#include "shell/router.hpp"
#include "shell/window_shell.hpp"
#include "shell/win32/main_window.hpp"
#include "shell/win32/web_message_bridge.hpp"
#include "shell/win32/webview_host.hpp"
#include "shell/win32/window_thread_queue.hpp"

namespace varnel::app::win32 {

class Win32Shell final : public WindowShell, public shell::ProcessControl {
 public:
  // `context` must outlive the shell. Null for a later start.
  static std::expected<std::unique_ptr<Win32Shell>, std::string> build(const AppContext& context,
                                                                       ShellBuilder builder);
  ~Win32Shell() override;

  // The handle through which the application emits events.
  AppHandle& events() override { return events_; }
  void focus_main_window() override { window_.raise(); }
  MainWindow& main_window() { return window_; }

  std::expected<int, std::string> run() override;

  void exit_process(int code) override;  // window thread

 private:
  Win32Shell(const AppContext& context, std::unique_ptr<SingleInstance> instance, ShellBuilder builder);
  void fail(std::string reason);

  const AppContext& context_;
  std::unique_ptr<SingleInstance> instance_;
  WindowThreadQueue queue_;
  MainWindow window_;
  WebViewHost host_;
  WebMessageBridge bridge_;
  shell::EventHub events_;
  shell::AppCommandHandler app_commands_;
  std::unique_ptr<shell::Router> router_;
  std::function<void(WindowShell&, const ForwardedStart&)> on_later_start_;
  std::string failure_;
  bool failed_ = false;
  bool com_ready_ = false;
};

}  // namespace varnel::app::win32
