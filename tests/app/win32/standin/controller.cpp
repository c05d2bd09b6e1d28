/*
 * Creates the controller, its web view and the responses, and remembers the latest environment and
 * controller for the test's commands. Creation of a controller checks its arguments at once but
 * completes later through run_later, so the handler runs after the call has returned.
 */
#include "controller.hpp"

#include "planned_failure.hpp"
#include "ui_thread.hpp"

namespace varnel::standin {
namespace {

// Neither pointer owns its object; the destructors clear them.
Controller* g_controller = nullptr;
Environment* g_environment = nullptr;

}  // namespace

Controller* current_controller() { return g_controller; }
Environment* current_environment() { return g_environment; }

Environment::Environment() { g_environment = this; }

Environment::~Environment() {
  if (g_environment == this) g_environment = nullptr;
}

Controller::Controller(HWND parent) : parent_(parent), view_(new WebView) { g_controller = this; }

Controller::~Controller() {
  // The comparison keeps the end of an older controller from wiping out the pointer to a newer
  // one.
  if (g_controller == this) g_controller = nullptr;
}

HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (!on_window_thread()) return wrong_thread();
  if (!handler) return E_POINTER;
  if (!IsWindow(parent)) return E_INVALIDARG;
  // A failure planned here is returned directly and the handler is never called; the one planned
  // as "controller" below reaches the handler instead.
  if (auto failure = planned_failure("create_controller")) return *failure;
  Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler, true);
  run_later([done, parent] {
    if (auto failure = planned_failure("controller")) {
      done->Invoke(*failure, nullptr);
      return;
    }
    // The creation reference is dropped after Invoke, so the controller lives on only if the
    // handler added its own.
    Ref<Controller> controller(new Controller(parent));
    done->Invoke(S_OK, controller.get());
  });
  return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  if (!on_window_thread()) return wrong_thread();
  if (!response) return E_POINTER;
  *response = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
  return S_OK;
}

}  // namespace varnel::standin
