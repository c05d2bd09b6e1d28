#include "controller.hpp"

#include "ui_thread.hpp"

namespace varnel::standin {
namespace {

Controller* g_controller = nullptr;

}  // namespace

Controller* current_controller() { return g_controller; }

Controller::Controller(HWND parent) : parent_(parent), view_(new WebView) { g_controller = this; }

Controller::~Controller() {
  if (g_controller == this) g_controller = nullptr;
}

HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  if (!IsWindow(parent)) return E_INVALIDARG;
  Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler, true);
  run_later([done, parent] {
    Ref<Controller> controller(new Controller(parent));
    done->Invoke(S_OK, controller.get());
  });
  return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  if (!response) return E_POINTER;
  *response = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
  return S_OK;
}

}  // namespace varnel::standin
