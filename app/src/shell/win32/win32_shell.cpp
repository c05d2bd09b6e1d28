/*
 * Puts the Windows shell together and runs it. build() claims the single instance first and makes
 * a shell just for the first start. The constructor wires queue, window, host, bridge, event hub
 * and router to one another. run() then prepares COM, the window and the web view, in that order,
 * and pumps messages until a quit message or a failure ends the loop. The web view's callbacks
 * arrive through that loop, so the page comes to life only while it runs.
 */
#include "shell/win32/win32_shell.hpp"

#include <objbase.h>

#include <utility>

#include "os/wide.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/win32/boundary_fault.hpp"
#include "shell/win32/page_server.hpp"
#include "shell/win32/system_error_text.hpp"
#include "shell/win32/webview2_loader.hpp"
#include "startup/start_app.hpp"

namespace varnel::app::win32 {
namespace {

MainWindowSpec window_spec(const WindowSpec& w) {
  return MainWindowSpec{os::to_wide(w.title), w.width, w.height, w.min_width, w.min_height};
}

std::string start_path(const WindowSpec& w) {
  // The path is appended straight to the origin, so it needs the slash: "index.html" becomes
  // "/index.html", and an empty url becomes "/".
  return w.url.starts_with('/') ? w.url : "/" + w.url;
}

}  // namespace

std::expected<std::unique_ptr<Win32Shell>, std::string> Win32Shell::build(const AppContext& context,
                                                                         ShellBuilder builder) {
  auto instance = SingleInstance::acquire(context.config.identifier, builder.work_dir);
  if (!instance) return std::unexpected(instance.error());
  if (!(*instance)->notice().empty()) report_shell_notice((*instance)->notice());
  // A later start hands its arguments over and succeeds with a null shell. That holds even when
  // the running instance does not answer; the reason is then reported, and no second window opens.
  if (!(*instance)->is_first()) {
    if (std::string why; !(*instance)->forward(this_start(), &why)) report_not_answered(why);
    return nullptr;
  }
  std::unique_ptr<Win32Shell> shell(new Win32Shell(context, std::move(*instance), std::move(builder)));
  // Forwards arrive on the window thread while the loop runs; the shell owns the instance.
  Win32Shell* self = shell.get();
  self->instance_->listen(
      [self](ForwardedStart start) {
        // An exception from the application's handler is reported and ends here, so that it does
        // not pass through the instance's listener into the message loop.
        try {
          if (self->on_later_start_) self->on_later_start_(*self, start);
        } catch (...) {
          report_fault("second start", std::current_exception());
        }
      },
      {});
  return shell;
}

Win32Shell::Win32Shell(const AppContext& context, std::unique_ptr<SingleInstance> instance, ShellBuilder builder)
    : context_(context),
      instance_(std::move(instance)),
      window_(window_spec(context.main_window()), queue_),
      bridge_(queue_, host_),
      events_(bridge_),
      app_commands_(std::move(builder.commands)),
      on_later_start_(std::move(builder.single_instance)) {
  // Built in the body because it refers to events_ and to this shell as process control. The
  // handler returns false when the application brought no commands.
  router_ = std::make_unique<shell::Router>(
      [this](shell::InvokeRequest& request) { return app_commands_ && app_commands_(request); },
      events_, *this, context_.grants);
  bridge_.connect(*router_, shell::CallSource{context_.main_window().label, true});
}

Win32Shell::~Win32Shell() {
  queue_.detach();
  if (com_ready_) CoUninitialize();
}

std::expected<int, std::string> Win32Shell::run() {
  // DPI awareness has to be chosen before the first window exists, as a window keeps the awareness
  // it was created with.
  use_per_monitor_dpi();
  // WebView2 needs a single-threaded apartment whose thread pumps messages. A thread already set
  // up that way yields S_FALSE, which passes as success; one in another mode fails here.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return std::unexpected(hresult_text("COM", hr));
  com_ready_ = true;

  if (auto made = window_.create(); !made) return std::unexpected(made.error());
  auto create_environment = load_webview2_loader();
  if (!create_environment) return std::unexpected(create_environment.error());
  auto data_folder = webview_user_data_folder(os::to_wide(context_.config.identifier));
  if (!data_folder) return std::unexpected(data_folder.error());

  // The same list goes to the page and into the content policy below, so the two stay in step.
  std::vector<std::string_view> scripts = shell::page_scripts(shell::web_message_transport_script());
  WebViewSetup setup;
  setup.user_data_folder = std::move(*data_folder);
  setup.start_path = os::to_wide(start_path(context_.main_window()));
  for (std::string_view s : scripts) setup.bridge_scripts.emplace_back(s);
  setup.server = asset_page_server(*context_.assets, shell::content_policy(context_.config.csp, scripts));
  setup.on_message = [this](std::string text) { bridge_.on_message(text); };
  // Subscriptions first: an emission still running against the old ones finishes before the
  // page changes, so its scripts carry the old page and are dropped.
  setup.on_page_change = [this] {
    events_.clear();
    bridge_.begin_page();
  };

  window_.on_resize([this](const RECT& client) { host_.resize(client); });
  window_.on_focus([this] { host_.focus(); });
  // The window must exist by now, since the host is given its handle, and the resize handler is
  // already set. A failure may be reported before this call returns; failed_ is then true, the
  // window is not shown and the loop is not entered.
  host_.start(window_.hwnd(), *create_environment, std::move(setup),
              [this](std::string reason) { fail(std::move(reason)); });
  if (!failed_) window_.show();

  MSG msg;
  int code = 0;
  while (!failed_) {
    // The null window lets messages posted to the thread itself through, including the one fail()
    // posts.
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // Zero means WM_QUIT, and wParam holds the code given to PostQuitMessage: exit_process(3)
    // makes run() return 3.
    if (got == 0) {
      code = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) return std::unexpected(system_error_text("GetMessageW", GetLastError()));
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (failed_) return std::unexpected(failure_);
  return code;
}

// Keeps the first reason. A message posted with a null window goes to the calling thread's own
// queue, so this must run on the window thread; there it wakes a waiting GetMessageW, and the loop
// then sees the flag.
void Win32Shell::fail(std::string reason) {
  if (failed_) return;
  failed_ = true;
  failure_ = std::move(reason);
  // Ends the loop; the window goes with the shell.
  PostMessageW(nullptr, WM_NULL, 0, 0);
}

// Quits the calling thread's loop, so from another thread it would not end run().
void Win32Shell::exit_process(int code) { PostQuitMessage(code); }

}  // namespace varnel::app::win32

namespace varnel::app {

std::expected<std::unique_ptr<WindowShell>, std::string> build_shell(const AppContext& context, ShellBuilder builder) {
  auto built = win32::Win32Shell::build(context, std::move(builder));
  if (!built) return std::unexpected(built.error());
  // The null shell of a later start stays null through the conversion and is still a success, so
  // callers must check the pointer as well.
  return std::unique_ptr<WindowShell>(std::move(*built));
}

}  // namespace varnel::app
