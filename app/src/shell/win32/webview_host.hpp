#pragma once
// The WebView2 control inside the main window: creates the environment (data folder under the
// local application data) and the controller, puts the bridge scripts into every page, serves
// the application's origin from the page server, passes the page's web messages on, and keeps
// the page on its origin (other navigations and new windows are refused). Settings: browser
// accelerator keys on, zoom keys off, developer tools off.

#include <windows.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "WebView2.h"
#include "shell/win32/web_message_bridge.hpp"
#include "shell/win32/web_resource.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace varnel::app::win32 {

struct WebViewSetup {
  std::wstring user_data_folder;
  std::wstring start_path;                 // "/index.html", below kAppOrigin
  std::vector<std::string> bridge_scripts;  // run in order before the page's own scripts
  PageServer server;
  // A web message (its text) from a page of the application's origin, on the window thread.
  std::function<void(std::string)> on_message;
  // A new document has taken the view (its content starts loading; the bridge scripts have not
  // run yet): everything of the earlier document ends.
  std::function<void()> on_page_change;
};

class WebViewHost final : public PageSink {
 public:
  WebViewHost() = default;
  ~WebViewHost() override;
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Starts the creation; it ends on the window thread's message loop. A failure, now or later,
  // is reported once through `on_failure` with the reason.
  void start(HWND window, CreateEnvironmentFn create_environment, WebViewSetup setup,
             std::function<void(std::string)> on_failure);

  // Sends a JSON value to the page as a web message; held back until the page view exists.
  void post_json(const std::string& json) override;
  // Runs a script in the page; dropped while no page view exists.
  void run_script(const std::string& script) override;
  void resize(const RECT& client);
  void focus();

 private:
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* env);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  HRESULT configure();
  void fail(std::string reason);
  // For the creation callbacks: a failure that is thrown ends the start like any other.
  template <class Step>
  HRESULT guarded(const char* step, Step run);

  HWND window_ = nullptr;
  WebViewSetup setup_;
  std::function<void(std::string)> on_failure_;
  bool failed_ = false;
  ICoreWebView2Environment* env_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* view_ = nullptr;
  std::vector<std::string> held_;
};

}  // namespace varnel::app::win32
