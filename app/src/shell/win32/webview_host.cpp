/*
 * Creates the WebView2 control in asynchronous steps and then delivers messages and scripts to its
 * page. start() asks for the environment, on_environment() for the controller, and on_controller()
 * takes the view, configures it and navigates. Each step begins in the completion callback of the
 * one before. Failures on this way meet in fail(), which sets failed_, and a creation callback
 * that comes later sees the flag and does nothing. Until view_ is set, JSON messages wait in
 * held_.
 */
#include "shell/win32/webview_host.hpp"

#include <utility>

#include "os/wide.hpp"
#include "shell/win32/boundary_fault.hpp"
#include "shell/win32/com_handler.hpp"
#include "shell/win32/system_error_text.hpp"

namespace varnel::app::win32 {
namespace {

// Takes ownership of a string the runtime allocated.
std::wstring take(LPWSTR s) {
  // A null string, as left by a getter that failed, becomes an empty one.
  std::wstring out = s ? s : L"";
  if (s) CoTaskMemFree(s);
  return out;
}

bool is_own_page(std::wstring_view uri) { return path_in_origin(uri, kAppOrigin).has_value(); }

// The loader answers "file not found" when no WebView2 runtime is installed.
std::string runtime_failure(HRESULT hr) {
  // ERROR_FILE_NOT_FOUND is 2, which the macro wraps as 0x80070002.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return "no WebView2 runtime is installed (0x80070002)";
  return hresult_text("WebView2 runtime", hr);
}

}  // namespace

// Keeps C++ exceptions from crossing into the COM runtime that called back. The failure travels
// through fail() instead, which is why the runtime is still given S_OK. fail() runs the caller's
// callback, which may throw as well, so it has a catch of its own that just reports.
template <class Step>
HRESULT WebViewHost::guarded(const char* step, Step run) {
  try {
    return run();
  } catch (...) {
    std::string what = report_fault(step, std::current_exception());
    try {
      fail(std::string(step) + ": " + what);
    } catch (...) {
      report_fault(step, std::current_exception());
    }
    return S_OK;
  }
}

WebViewHost::~WebViewHost() {
  // Closing comes before the releases: it shuts the browser control down, whereas a release merely
  // gives up this object's reference.
  if (controller_) controller_->Close();
  if (view_) view_->Release();
  if (controller_) controller_->Release();
  if (env_) env_->Release();
}

void WebViewHost::start(HWND window, CreateEnvironmentFn create_environment, WebViewSetup setup,
                        std::function<void(std::string)> on_failure) {
  window_ = window;
  setup_ = std::move(setup);
  on_failure_ = std::move(on_failure);
  auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this](HRESULT result, ICoreWebView2Environment* env) {
        return guarded("WebView2 environment", [&] { return on_environment(result, env); });
      });
  HRESULT hr =
      create_environment(nullptr, setup_.user_data_folder.c_str(), nullptr, done.get());
  // The request itself can be turned down at once, in which case on_failure runs before start()
  // returns.
  if (FAILED(hr)) fail(runtime_failure(hr));
}

HRESULT WebViewHost::on_environment(HRESULT result, ICoreWebView2Environment* env) {
  if (failed_) return S_OK;
  if (FAILED(result) || !env) {
    // A success code with a null environment still counts as a failure, and E_FAIL stands in so
    // that the text does not show a success code.
    fail(runtime_failure(FAILED(result) ? result : E_FAIL));
    return S_OK;
  }
  env_ = env;
  // The pointer is lent for the length of the callback, so keeping it takes a reference, which the
  // destructor gives back.
  env_->AddRef();
  auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this](HRESULT r, ICoreWebView2Controller* c) {
        return guarded("WebView2 controller", [&] { return on_controller(r, c); });
      });
  HRESULT hr = env_->CreateCoreWebView2Controller(window_, done.get());
  if (FAILED(hr)) fail(hresult_text("WebView2 controller", hr));
  return S_OK;
}

HRESULT WebViewHost::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (failed_) return S_OK;
  if (FAILED(result) || !controller) {
    fail(hresult_text("WebView2 controller", FAILED(result) ? result : E_FAIL));
    return S_OK;
  }
  controller_ = controller;
  controller_->AddRef();
  // Unlike the callback's arguments, a pointer returned by a getter already carries a reference,
  // so there is no AddRef here.
  HRESULT hr = controller_->get_CoreWebView2(&view_);
  // The handlers and the resource filter have to be in place before Navigate below, because the
  // start page itself is served through them.
  if (SUCCEEDED(hr)) hr = configure();
  if (FAILED(hr)) {
    fail(hresult_text("WebView2 setup", hr));
    return S_OK;
  }
  RECT client;
  // Sizes reported while there was no controller were ignored by resize(), so the current client
  // area is read afresh.
  GetClientRect(window_, &client);
  resize(client);
  controller_->put_IsVisible(TRUE);
  std::wstring url = std::wstring(kAppOrigin) + setup_.start_path;
  hr = view_->Navigate(url.c_str());
  if (FAILED(hr)) {
    fail(hresult_text("WebView2 navigation", hr));
    return S_OK;
  }
  for (const std::string& json : std::exchange(held_, {})) post_json(json);
  focus();
  return S_OK;
}

HRESULT WebViewHost::configure() {
  ICoreWebView2Settings* settings = nullptr;
  HRESULT hr = view_->get_Settings(&settings);
  if (FAILED(hr)) return hr;
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsWebMessageEnabled(TRUE);
  ICoreWebView2Settings3* settings3 = nullptr;
  // An older runtime may lack this interface. The accelerator setting then keeps its default and
  // the setup goes on.
  if (SUCCEEDED(settings->QueryInterface(__uuidof(ICoreWebView2Settings3),
                                         reinterpret_cast<void**>(&settings3)))) {
    settings3->put_AreBrowserAcceleratorKeysEnabled(TRUE);
    settings3->Release();
  }
  settings->Release();

  for (const std::string& script : setup_.bridge_scripts) {
    std::wstring text = os::to_wide(script);
    hr = view_->AddScriptToExecuteOnDocumentCreated(text.c_str(), nullptr);
    if (FAILED(hr)) return hr;
  }

  std::wstring filter = std::wstring(kAppOrigin) + L"/*";
  hr = view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return hr;

  // Each registration below overwrites this token. That is enough because no handler is removed
  // singly; they stay for the life of the view.
  EventRegistrationToken token;
  auto serve = handler<ICoreWebView2WebResourceRequestedEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        ICoreWebView2WebResourceRequest* request = nullptr;
        // Returning without a response leaves the request to the runtime's default handling.
        if (FAILED(args->get_Request(&request))) return S_OK;
        LPWSTR raw_uri = nullptr;
        request->get_Uri(&raw_uri);
        request->Release();
        WebResponse answer = respond(setup_.server, take(raw_uri));
        IStream* body = body_stream(answer.body);
        ICoreWebView2WebResourceResponse* response = nullptr;
        if (SUCCEEDED(env_->CreateWebResourceResponse(body, answer.status, answer.reason.c_str(),
                                                      answer.headers.c_str(), &response))) {
          args->put_Response(response);
          response->Release();
        }
        // The response keeps its own reference to the stream, so the one from body_stream() is
        // given back here, also when no response could be made.
        if (body) body->Release();
        return S_OK;
      });
  hr = view_->add_WebResourceRequested(serve.get(), &token);
  if (FAILED(hr)) return hr;

  auto message = handler<ICoreWebView2WebMessageReceivedEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        // Only pages of the application's own origin reach the application.
        LPWSTR source = nullptr;
        // The order matters: `source` is read and freed only after get_Source has succeeded.
        if (FAILED(args->get_Source(&source)) || !is_own_page(take(source))) return S_OK;
        LPWSTR text = nullptr;
        // Fails when the page posted something other than a string; such a message is dropped.
        if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
        if (setup_.on_message) setup_.on_message(os::from_wide(take(text)));
        return S_OK;
      });
  hr = view_->add_WebMessageReceived(message.get(), &token);
  if (FAILED(hr)) return hr;

  auto navigation = handler<ICoreWebView2NavigationStartingEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        // The origin is checked before anything loads, and cancelling leaves the current document
        // in place.
        if (!is_own_page(take(uri))) args->put_Cancel(TRUE);
        return S_OK;
      });
  hr = view_->add_NavigationStarting(navigation.get(), &token);
  if (FAILED(hr)) return hr;

  // A navigation that goes ahead replaces the document only here: until then the old page runs
  // on, and whatever it sends still belongs to it.
  auto loading = handler<ICoreWebView2ContentLoadingEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
        if (setup_.on_page_change) setup_.on_page_change();
        return S_OK;
      });
  hr = view_->add_ContentLoading(loading.get(), &token);
  if (FAILED(hr)) return hr;

  // Frames raise an event of their own, which the handler above does not receive, so the same
  // origin rule is applied again.
  auto frame_navigation = handler<ICoreWebView2NavigationStartingEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        if (!is_own_page(take(uri))) args->put_Cancel(TRUE);
        return S_OK;
      });
  hr = view_->add_FrameNavigationStarting(frame_navigation.get(), &token);
  if (FAILED(hr)) return hr;

  auto new_window = handler<ICoreWebView2NewWindowRequestedEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        // Handled without a window of ours: nothing opens.
        args->put_Handled(TRUE);
        return S_OK;
      });
  return view_->add_NewWindowRequested(new_window.get(), &token);
}

void WebViewHost::post_json(const std::string& json) {
  // Without a view, a message waits as long as creation may still succeed. After a failure nothing
  // would ever send it, so it is dropped.
  if (!view_) {
    if (!failed_) held_.push_back(json);
    return;
  }
  std::wstring text = os::to_wide(json);
  view_->PostWebMessageAsJson(text.c_str());
}

void WebViewHost::run_script(const std::string& script) {
  if (!view_) return;
  std::wstring text = os::to_wide(script);
  view_->ExecuteScript(text.c_str(), nullptr);
}

void WebViewHost::resize(const RECT& client) {
  if (controller_) controller_->put_Bounds(client);
}

void WebViewHost::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// The flag is set before the callback runs, so a further failure raised from inside it returns at
// once and the first reason is the one reported.
void WebViewHost::fail(std::string reason) {
  if (failed_) return;
  failed_ = true;
  held_.clear();
  if (on_failure_) on_failure_(std::move(reason));
}

}  // namespace varnel::app::win32
