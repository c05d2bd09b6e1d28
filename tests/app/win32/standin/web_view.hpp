#pragma once
// The stand-in's web view: one page at a time, driven by the test. It keeps what the program set
// up (scripts added on document creation, resource filters, event handlers, settings) and records
// what the program sends to the page (posted messages, executed scripts), each with the number of
// the document it reached. Its events are raised on the window thread, as the runtime does.

#include <string>
#include <vector>

#include "com_object.hpp"
#include "event_args.hpp"
#include "settings.hpp"

namespace varnel::standin {

struct Record {
  std::string kind;  // "script" (run at document creation), "posted", "executed", "navigation"
  int document = 0;
  std::string text;
};

struct Served {
  bool filtered = false;  // a registered filter matched URI and context, so the program was asked
  bool answered = false;  // the program put a response
  int status = 0;
  std::string reason;
  std::string headers;
  std::string body;
};

class WebView final : public ComObject<ICoreWebView2> {
 public:
  WebView();

  // ---- the page, driven by the test (window thread)
  // A navigation of the main frame: NavigationStarting, then (unless cancelled) a new document:
  // ContentLoading, the document-created scripts, the document itself requested from the program.
  // True when it went ahead.
  bool navigate(const std::wstring& uri, bool user_initiated);
  bool navigate_frame(const std::wstring& uri);
  Served request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
  // The transport script's post of one call: {"cmd":..,"payload":..,"id":n}, n counting from 1 in
  // each document. Gives n.
  int call(const std::string& command, const std::string& payload_json);
  void post(const std::wstring& source, const std::wstring& text);
  NewWindowArgs* new_window(const std::wstring& uri);  // the caller releases the result
  std::vector<Record> take_records();
  int document() const { return document_; }
  const std::wstring& source() const { return source_; }
  Settings& settings() { return *settings_.get(); }
  size_t handler_count() const;

  // ---- ICoreWebView2
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override { return navigation_starting_.add(h, t); }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override { return navigation_starting_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override { return frame_navigation_starting_.add(h, t); }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken t) override { return frame_navigation_starting_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h, EventRegistrationToken* t) override { return content_loading_.add(h, t); }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken t) override { return content_loading_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h, EventRegistrationToken* t) override { return navigation_completed_.add(h, t); }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override { return navigation_completed_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h, EventRegistrationToken* t) override { return web_message_.add(h, t); }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override { return web_message_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h, EventRegistrationToken* t) override { return new_window_.add(h, t); }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override { return new_window_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override { return resource_requested_.add(h, t); }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override { return resource_requested_.remove(t); }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;

  // ---- the rest of the interface, which the program does not use
   HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream *, ICoreWebView2CapturePreviewCompletedHandler *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32 *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver **) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override { return E_NOTIMPL; }

 private:
  ~WebView() override;
  bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2); }
  // Whether a filter matches both the URI and the resource context (a filter of
  // COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL matches every context), as the runtime routes requests.
  bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const;

  Ref<Settings> settings_;
  std::wstring source_;
  int document_ = 0;
  int next_call_ = 1;
  UINT64 next_navigation_ = 1;
  std::vector<std::wstring> scripts_;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  std::vector<Record> records_;
  HandlerList<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  HandlerList<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
  HandlerList<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  HandlerList<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  HandlerList<ICoreWebView2WebMessageReceivedEventHandler> web_message_;
  HandlerList<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  HandlerList<ICoreWebView2WebResourceRequestedEventHandler> resource_requested_;
};

// The one web view of the process, while it exists.
WebView* current_web_view();

}  // namespace varnel::standin
