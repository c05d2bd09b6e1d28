/*
 * Plays the browser's side of one page by raising the program's handlers and logging the outcome.
 * The test's calls, such as navigate and post, raise events before they return, whereas the
 * program's Navigate and Reload queue that same navigate through run_later and return first. A
 * committed navigation advances document_, which stamps later records, restarts the call ids and
 * fetches the page through request. That fetch consults filters_ before it asks the program, so a
 * filter has to be in place by then.
 */
#include "web_view.hpp"

#include <utility>

#include "planned_failure.hpp"
#include "ui_thread.hpp"

namespace varnel::standin {
namespace {

// Not an owning pointer. The newest view replaces an older one here, and a destructor clears it
// only if it still points to that view.
WebView* g_web_view = nullptr;

// The runtime's filter patterns: '*' stands for any run of characters.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  // Greedy match with one point of return: star is the last '*' seen and mark is where the text it
  // covers ends. For "a*bc" against "abbc", '*' first covers nothing, 'c' then fails against the
  // second 'b', so mark moves from 1 to 2 and "bc" matches the rest.
  size_t p = 0, t = 0, star = std::wstring_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::wstring_view::npos) {
      // Lets the last '*' take one more character and retries what follows it. Earlier stars need
      // no second try, since the last one can absorb any extra text.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // Text is used up; a pattern with anything but stars left over does not match.
  return p == pattern.size();
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string read_stream(IStream* stream) {
  std::string out;
  if (!stream) return out;
  char buf[16384];
  for (;;) {
    ULONG n = 0;
    HRESULT hr = stream->Read(buf, sizeof buf, &n);
    // A short read is not the end; only a failure or zero bytes stops the loop, and what was read
    // before a failure is still returned.
    if (FAILED(hr) || n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace

WebView* current_web_view() { return g_web_view; }

WebView::WebView() : settings_(new Settings) { g_web_view = this; }

WebView::~WebView() {
  if (g_web_view == this) g_web_view = nullptr;
}

// Counts kinds of event that have a handler, not handlers: two on one event add 1.
// NavigationCompleted is not included.
size_t WebView::handler_count() const {
  return !navigation_starting_.empty() + !frame_navigation_starting_.empty() + !content_loading_.empty() +
         !web_message_.empty() + !new_window_.empty() + !resource_requested_.empty();
}

bool WebView::navigate(const std::wstring& uri, bool user_initiated) {
  // The number is used up even if the navigation is cancelled. NavigationStarting and
  // ContentLoading get the same one, so a handler can pair them.
  UINT64 id = next_navigation_++;
  Ref<NavigationStartingArgs> starting(new NavigationStartingArgs(uri, user_initiated, id));
  navigation_starting_.raise(static_cast<ICoreWebView2*>(this), starting.get());
  if (starting->cancelled()) {
    // The old page stays: the record bears its number, and source_ and the call ids are untouched.
    records_.push_back({"navigation", document_, "cancelled " + narrow(uri)});
    return false;
  }
  // The new document replaces the old one: its scripts start afresh.
  ++document_;
  next_call_ = 1;
  // Set before ContentLoading is raised, so a handler that calls get_Source already sees the new
  // address.
  source_ = uri;
  records_.push_back({"navigation", document_, "committed " + narrow(uri)});
  Ref<ContentLoadingArgs> loading(new ContentLoadingArgs(id));
  content_loading_.raise(static_cast<ICoreWebView2*>(this), loading.get());
  // Scripts are logged, not run. The list is walked after ContentLoading, so one added by its
  // handler is included.
  for (const std::wstring& script : scripts_) records_.push_back({"script", document_, narrow(script)});
  Served page = request(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  // A page no filter matched or no handler answered is recorded with status 0, and the navigation
  // still counts as gone ahead.
  records_.push_back({"document", document_, std::to_string(page.status)});
  return true;
}

bool WebView::navigate_frame(const std::wstring& uri) {
  // Frames draw from the same navigation numbers as the main page but leave document_, source_ and
  // the records alone.
  Ref<NavigationStartingArgs> starting(new NavigationStartingArgs(uri, true, next_navigation_++));
  frame_navigation_starting_.raise(static_cast<ICoreWebView2*>(this), starting.get());
  return !starting->cancelled();
}

bool WebView::filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
  for (const auto& [pattern, filter_context] : filters_) {
    bool context_matches = filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context;
    if (context_matches && wildcard_match(pattern, uri)) return true;
  }
  return false;
}

Served WebView::request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  Served served;
  served.filtered = filtered(uri, context);
  if (!served.filtered) return served;
  Ref<ResourceRequestedArgs> args(new ResourceRequestedArgs(uri, context));
  resource_requested_.raise(static_cast<ICoreWebView2*>(this), args.get());
  ICoreWebView2WebResourceResponse* response = args->response();
  if (!response) return served;
  served.answered = true;
  response->get_StatusCode(&served.status);
  LPWSTR reason = nullptr;
  if (SUCCEEDED(response->get_ReasonPhrase(&reason)) && reason) {
    served.reason = narrow(reason);
    // COM strings returned this way are allocated with CoTaskMemAlloc and belong to the caller.
    CoTaskMemFree(reason);
  }
  void* own = nullptr;
  if (SUCCEEDED(response->QueryInterface(kIID_StandinResponse, &own))) {
    auto* ours = static_cast<Response*>(static_cast<ICoreWebView2WebResourceResponse*>(own));
    served.headers = narrow(ours->raw_headers());
    ours->Release();
  }
  IStream* content = nullptr;
  if (SUCCEEDED(response->get_Content(&content)) && content) {
    // Reads from the stream's current position; nothing rewinds it first.
    served.body = read_stream(content);
    content->Release();
  }
  return served;
}

int WebView::call(const std::string& command, const std::string& payload_json) {
  // As the transport script: JSON.stringify({cmd, payload}) with the id added last.
  int id = next_call_++;
  // The payload is inserted as it stands, so it must already be JSON. A document's first
  // call("open", "[1]") posts {"cmd":"open","payload":[1],"id":1}. The id is spent even if post
  // drops the message.
  std::string text = "{\"cmd\":" + json_string(command) + ",\"payload\":" + payload_json + ",\"id\":" +
                     std::to_string(id) + "}";
  post(source_, wide(text));
  return id;
}

void WebView::post(const std::wstring& source, const std::wstring& text) {
  if (!settings_->web_message) return;
  Ref<WebMessageArgs> args(new WebMessageArgs(source, text));
  web_message_.raise(static_cast<ICoreWebView2*>(this), args.get());
}

NewWindowArgs* WebView::new_window(const std::wstring& uri) {
  // Held by a raw pointer, not a Ref, so the arguments outlive this call and the test can inspect
  // what the handlers did.
  auto* args = new NewWindowArgs(uri);
  new_window_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
  return args;
}

// Leaves the list empty, so each call gives only what was recorded since the last.
std::vector<Record> WebView::take_records() { return std::exchange(records_, {}); }

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  if (!on_window_thread()) return wrong_thread();
  if (!settings) return E_POINTER;
  *settings = settings_.get();
  // The caller receives its own reference and must release it.
  settings_->AddRef();
  return S_OK;
}

HRESULT WebView::get_Source(LPWSTR* uri) {
  if (!on_window_thread()) return wrong_thread();
  return give_string(source_, uri);
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  if (!on_window_thread()) return wrong_thread();
  if (!uri) return E_INVALIDARG;
  if (auto failure = planned_failure("navigate")) return *failure;
  Ref<WebView> self(this, true);
  // The address is copied because the caller's buffer may be gone when the work runs, and self
  // keeps the view alive until then.
  run_later([self, target = std::wstring(uri)] { self->navigate(target, false); });
  return S_OK;
}

HRESULT WebView::Reload() {
  if (!on_window_thread()) return wrong_thread();
  Ref<WebView> self(this, true);
  // source_ is read when the work runs, so a Reload issued straight after Navigate reloads the new
  // page if that navigation commits.
  run_later([self] { self->navigate(self->source_, true); });
  return S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (!on_window_thread()) return wrong_thread();
  if (!uri) return E_INVALIDARG;
  if (auto failure = planned_failure("filter")) return *failure;
  filters_.emplace_back(uri, context);
  return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (!on_window_thread()) return wrong_thread();
  for (auto it = filters_.begin(); it != filters_.end(); ++it) {
    // Compares the pattern's text exactly, without wildcards, and removes one entry: a filter
    // added twice needs two removals.
    if (uri && it->first == uri && it->second == context) {
      filters_.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (!on_window_thread()) return wrong_thread();
  if (!script) return E_INVALIDARG;
  scripts_.emplace_back(script);
  if (handler) {
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> h(handler, true);
    // The id is the script's position counted from 1. It stays unique because scripts_ only grows.
    std::wstring id = std::to_wstring(scripts_.size());
    run_later([h, id] { h->Invoke(S_OK, id.c_str()); });
  }
  return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (!on_window_thread()) return wrong_thread();
  if (!script) return E_INVALIDARG;
  // Recorded at once under the current document, while the handler is told later. The script is
  // not run, so its result is always JSON null.
  records_.push_back({"executed", document_, narrow(script)});
  if (handler) {
    Ref<ICoreWebView2ExecuteScriptCompletedHandler> h(handler, true);
    run_later([h] { h->Invoke(S_OK, L"null"); });
  }
  return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
  if (!on_window_thread()) return wrong_thread();
  if (!json) return E_INVALIDARG;
  // The web_message setting is not consulted here; it only gates messages coming from the page.
  records_.push_back({"posted", document_, narrow(json)});
  return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
  if (!on_window_thread()) return wrong_thread();
  if (!text) return E_INVALIDARG;
  records_.push_back({"posted-string", document_, narrow(text)});
  return S_OK;
}

}  // namespace varnel::standin
