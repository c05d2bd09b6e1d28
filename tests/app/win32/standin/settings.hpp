/*
 * Keeps the web view's settings in plain public fields behind the COM getters and setters. The COM
 * methods refuse calls from other threads, while code holding the Settings object itself reaches
 * the fields without that check. WebView::post reads web_message this way, so switching that flag
 * off stops page messages from being raised.
 */
#pragma once
// The web view's settings: every one is kept as set, with the runtime's defaults, so the test can
// read back what the program chose.

#include <string>

#include "com_object.hpp"

namespace varnel::standin {

class Settings final : public ComObject<ICoreWebView2Settings3> {
 public:
  BOOL script = TRUE, web_message = TRUE, script_dialogs = TRUE, status_bar = TRUE, dev_tools = TRUE,
       context_menus = TRUE, host_objects = TRUE, zoom_control = TRUE, error_page = TRUE, accelerator_keys = TRUE;
  std::wstring user_agent = L"Mozilla/5.0 (stand-in)";

// Writes the getter and setter of one flag: (IsScriptEnabled, script) gives get_IsScriptEnabled
// and put_IsScriptEnabled over script. The thread test comes first, so a null pointer from another
// thread counts as a wrong-thread call, not E_POINTER. The BOOL is stored as given, so a nonzero
// value other than TRUE reads back unchanged.
#define VARNEL_STANDIN_FLAG(Name, field)                                   \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override {                 \
    if (!on_window_thread()) return wrong_thread();                        \
    if (!v) return E_POINTER;                                              \
    *v = field;                                                            \
    return S_OK;                                                           \
  }                                                                        \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override {                  \
    if (!on_window_thread()) return wrong_thread();                        \
    field = v;                                                             \
    return S_OK;                                                           \
  }
  VARNEL_STANDIN_FLAG(IsScriptEnabled, script)
  VARNEL_STANDIN_FLAG(IsWebMessageEnabled, web_message)
  VARNEL_STANDIN_FLAG(AreDefaultScriptDialogsEnabled, script_dialogs)
  VARNEL_STANDIN_FLAG(IsStatusBarEnabled, status_bar)
  VARNEL_STANDIN_FLAG(AreDevToolsEnabled, dev_tools)
  VARNEL_STANDIN_FLAG(AreDefaultContextMenusEnabled, context_menus)
  VARNEL_STANDIN_FLAG(AreHostObjectsAllowed, host_objects)
  VARNEL_STANDIN_FLAG(IsZoomControlEnabled, zoom_control)
  VARNEL_STANDIN_FLAG(IsBuiltInErrorPageEnabled, error_page)
  VARNEL_STANDIN_FLAG(AreBrowserAcceleratorKeysEnabled, accelerator_keys)
#undef VARNEL_STANDIN_FLAG

  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* v) override {
    if (!on_window_thread()) return wrong_thread();
    return give_string(user_agent, v);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR v) override {
    if (!on_window_thread()) return wrong_thread();
    // Assigning a null pointer to a wstring is undefined, so null is stored as an empty user
    // agent.
    user_agent = v ? v : L"";
    return S_OK;
  }

 private:
  // Settings3 extends Settings2, which extends Settings, so this one object can serve all three
  // ids.
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2Settings) || IsEqualIID(riid, IID_ICoreWebView2Settings2) ||
           IsEqualIID(riid, IID_ICoreWebView2Settings3);
  }
};

}  // namespace varnel::standin
