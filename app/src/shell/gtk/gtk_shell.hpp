#pragma once
// The Linux window shell: GTK 3 and WebKitGTK 4.1 behind the portable shell core.
//   - the page is served from the asset table under varnel://localhost/ (a custom scheme
//     registered as secure and CORS-enabled) with the content policy as a response header;
//   - web data (local storage: theme and language) persists in the user's data folder;
//   - calls arrive through the script message handler "varnel" and are answered with the
//     {ok, value} envelope; events from any thread reach the page in order through the main loop;
//   - navigation to other origins and new windows are refused; calls from a page of another
//     origin are refused by the router;
//   - one instance per user (abstract Unix socket); a later start raises the window;
//   - VARNEL_AUTOMATION=1 in the environment allows WebDriver automation (WebKitWebDriver) and
//     a test command; it is off otherwise.

#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "config/app_config.hpp"
#include "shell/event_hub.hpp"
#include "shell/page_channel.hpp"
#include "shell/router.hpp"
#include "startup/single_instance.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace varnel::app {

inline constexpr const char* kAutomationVariable = "VARNEL_AUTOMATION";
inline constexpr const char* kOwnScheme = "varnel";
inline constexpr const char* kOwnOrigin = "varnel://localhost";

// True when VARNEL_AUTOMATION is "1".
bool automation_requested();

class GtkShell final : public shell::PageChannel, public shell::ProcessControl {
 public:
  // Builds the shell: the event loop (GTK on the display), then the single-instance facility
  // (which ends its work here for a later start), then the process facility. The error text
  // describes what could not be set up.
  static std::expected<std::unique_ptr<GtkShell>, std::string> build(const AppContext& context, int& argc,
                                                                     char**& argv, shell::AppCommandHandler commands,
                                                                     bool automation);
  ~GtkShell() override;

  bool is_later_start() const { return instance_.role() == SingleInstance::Role::second; }
  shell::EventHub& events() { return events_; }

  // Creates the main window and runs the event loop until the window closes. The error text
  // says why the window could not be made.
  std::expected<int, std::string> run();

  void run_script(std::string script) override;
  void exit_process(int code) override;

  // A later start forwarded its arguments: raise the main window unless it is minimized.
  void single_instance_callback(const ForwardedStart& start);

 private:
  GtkShell(const AppContext& context, SingleInstance instance, shell::AppCommandHandler commands, bool automation);
  std::expected<void, std::string> create_window();
  void drain_scripts();
  void on_message(void* value, void* reply);
  void serve(void* request);

  const AppContext& context_;
  SingleInstance instance_;
  bool automation_;
  std::string content_policy_;
  shell::EventHub events_{*this};
  shell::Router router_;

  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  unsigned instance_source_ = 0;

  std::mutex scripts_mutex_;
  std::deque<std::string> scripts_;
  bool drain_scheduled_ = false;

  friend struct GtkShellCallbacks;
};

}  // namespace varnel::app
