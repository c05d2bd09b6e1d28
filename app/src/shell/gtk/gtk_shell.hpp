#pragma once
// The Linux window shell: GTK 3 and WebKitGTK 4.1 behind the portable shell core.
//   - the page is served from the asset table under varnel://localhost/ (a custom scheme
//     registered as secure and CORS-enabled) with the content policy as a response header;
//   - web data (local storage: theme and language) persists in the user's data folder;
//   - calls arrive through the script message handler "varnel" and are answered with the
//     {ok, value} envelope; events from any thread reach the page in order through the main loop;
//   - navigation to other origins and new windows are refused; calls from a page of another
//     origin are refused by the router;
//   - one instance per user (os/single_instance.hpp); a later start raises the window;
//   - every entry from GLib or WebKit into our code catches what is thrown: a call is answered
//     with an error and the failure is logged, nothing unwinds through the toolkit;
//   - VARNEL_AUTOMATION=1 in the environment allows WebDriver automation (WebKitWebDriver) and
//     a test command; it is off otherwise.

#include <deque>
#include <functional>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "config/app_config.hpp"
#include "os/single_instance.hpp"
#include "shell/event_hub.hpp"
#include "shell/page_channel.hpp"
#include "shell/router.hpp"
#include "shell/window_shell.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace varnel::app {

inline constexpr const char* kOwnScheme = "varnel";
inline constexpr const char* kOwnOrigin = "varnel://localhost";

// Runs `task` on the GTK main loop (from any thread); what it throws is caught and logged there.
void post_to_main_loop(std::function<void()> task);

class GtkShell final : public WindowShell, public shell::PageChannel, public shell::ProcessControl {
 public:
  // build_shell (window_shell.hpp) on Linux: the event loop (GTK on the display), then the
  // single-instance facility (a later start ends its work here: null), then the process facility.
  static std::expected<std::unique_ptr<GtkShell>, std::string> build(const AppContext& context, ShellBuilder builder);
  ~GtkShell() override;

  AppHandle& events() override { return events_; }
  void focus_main_window() override;
  // Creates the main window and runs the event loop until the window closes. The error text
  // says why the window could not be made.
  std::expected<int, std::string> run() override;

  void run_script(std::string script) override;
  void exit_process(int code) override;

 private:
  GtkShell(const AppContext& context, ShellBuilder builder);
  std::expected<void, std::string> create_window();
  void drain_scripts();
  void on_message(void* value, void* reply);
  void serve(void* request);

  const AppContext& context_;
  std::function<void(WindowShell&, const ForwardedStart&)> on_later_start_;
  std::unique_ptr<SingleInstance> instance_;
  bool automation_;
  std::string content_policy_;
  shell::EventHub events_{*this};
  shell::Router router_;

  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;

  std::mutex scripts_mutex_;
  std::deque<std::string> scripts_;
  bool drain_scheduled_ = false;

  friend struct GtkShellCallbacks;
};

}  // namespace varnel::app
