#pragma once
// The argument objects of the events the stand-in raises, and the resource request and response.

#include <string>

#include "body_streams.hpp"
#include "com_object.hpp"

namespace varnel::standin {

// Lets the stand-in read back the raw header block of a response it created itself.
// {5e0f6a52-4d3b-4c1e-9a51-7b1f3c2d9e40}
inline constexpr IID kIID_StandinResponse = {0x5e0f6a52, 0x4d3b, 0x4c1e, {0x9a, 0x51, 0x7b, 0x1f, 0x3c, 0x2d, 0x9e, 0x40}};

// Holds a body stream, a status, a reason and a header block kept as one unparsed string. The
// status and reason can be replaced after creation; the headers cannot.
class Response final : public ComObject<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content_(content, true), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {
    // The tally takes a reference besides the one in content_, so while this response lives its
    // stream counts as held. A null stream, a response without a body, is ignored there.
    note_body_stream(content);
  }
  // Gives a reference into this object, valid only as long as the response is.
  const std::wstring& raw_headers() const { return headers_; }

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!on_window_thread()) return wrong_thread();
    if (!content) return E_POINTER;
    *content = content_.get();
    // A response without a body gives back null and still succeeds.
    if (*content) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    if (!on_window_thread()) return wrong_thread();
    note_body_stream(content);
    // The new reference is taken before the old one is released, so putting the stream that is
    // already here does not free it. The replaced stream stays in the tally until body_streams
    // finds no other holder.
    content_ = Ref<IStream>(content, true);
    return S_OK;
  }
  // The headers are not available as an object; raw_headers is the way to read them.
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (!on_window_thread()) return wrong_thread();
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    if (!on_window_thread()) return wrong_thread();
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    if (!on_window_thread()) return wrong_thread();
    return give_string(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    if (!on_window_thread()) return wrong_thread();
    // A null reason is stored as an empty string, since a wstring cannot be assigned from null.
    reason_ = reason ? reason : L"";
    return S_OK;
  }

 private:
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2WebResourceResponse) || IsEqualIID(riid, kIID_StandinResponse);
  }
  Ref<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

// A fixed request for one address: the method is GET, there is no body, and the setters are not
// supported, so a handler cannot change what is being loaded.
class Request final : public ComObject<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!on_window_thread()) return wrong_thread();
    return give_string(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    if (!on_window_thread()) return wrong_thread();
    return give_string(L"GET", method);
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  // A GET has no body, so success with a null stream is the normal answer.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!on_window_thread()) return wrong_thread();
    if (!content) return E_POINTER;
    *content = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }

 private:
  bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2WebResourceRequest); }
  std::wstring uri_;
};

// Pairs a request, made in the constructor, with a response that stays null until a handler puts
// one. A null response after the handlers have run means that none of them answered.
class ResourceRequestedArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(new Request(std::move(uri))), context_(context) {}
  // Borrowed, without a reference: it is good only while these arguments live and no other
  // response is put.
  ICoreWebView2WebResourceResponse* response() const { return response_.get(); }

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (!on_window_thread()) return wrong_thread();
    if (!request) return E_POINTER;
    *request = request_.get();
    (*request)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    if (!on_window_thread()) return wrong_thread();
    if (!response) return E_POINTER;
    *response = response_.get();
    // Null is a valid result here, unlike in get_Request, where the request exists from the start.
    if (*response) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (!on_window_thread()) return wrong_thread();
    // The last put wins. An earlier response loses the reference held here, and putting null takes
    // the answer back.
    response_ = Ref<ICoreWebView2WebResourceResponse>(response, true);
    return S_OK;
  }
  // With no deferral to be had, a handler cannot ask for more time this way and has to put its
  // response during the call.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (!on_window_thread()) return wrong_thread();
    if (!context) return E_POINTER;
    *context = context_;
    return S_OK;
  }

 private:
  bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2WebResourceRequestedEventArgs); }
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// Asks the handlers whether a navigation may go on. It goes on by default; cancelled gives the
// verdict once they have run.
class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, bool user_initiated, UINT64 id)
      : uri_(std::move(uri)), user_initiated_(user_initiated), id_(id) {}
  bool cancelled() const { return cancel_; }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!on_window_thread()) return wrong_thread();
    return give_string(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    if (!on_window_thread()) return wrong_thread();
    if (!v) return E_POINTER;
    *v = user_initiated_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override {
    if (!on_window_thread()) return wrong_thread();
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
    if (!on_window_thread()) return wrong_thread();
    if (!v) return E_POINTER;
    *v = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    if (!on_window_thread()) return wrong_thread();
    // The last value stays, so a handler that puts FALSE undoes an earlier TRUE.
    cancel_ = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
    if (!on_window_thread()) return wrong_thread();
    if (!v) return E_POINTER;
    *v = id_;
    return S_OK;
  }

 private:
  bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2NavigationStartingEventArgs); }
  std::wstring uri_;
  bool user_initiated_;
  UINT64 id_;
  bool cancel_ = false;
};

// Reports that a document starts to load, and offers the handlers nothing to decide. In WebView2
// the navigation id ties this event to the NavigationStarting event before it.
class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(UINT64 id) : id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* v) override {
    if (!on_window_thread()) return wrong_thread();
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
    if (!on_window_thread()) return wrong_thread();
    if (!v) return E_POINTER;
    *v = id_;
    return S_OK;
  }

 private:
  bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2ContentLoadingEventArgs); }
  UINT64 id_;
};

// One message from the page, readable as plain text or as JSON. The source is given apart from the
// text, so a message can name any origin and the program's check of it can be tried.
class WebMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
    if (!on_window_thread()) return wrong_thread();
    return give_string(source_, v);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override {
    if (!on_window_thread()) return wrong_thread();
    // The page posted a string: its JSON form is the quoted, escaped string.
    std::wstring json = L"\"";
    for (wchar_t c : text_) {
      if (c == L'"' || c == L'\\') {
        json += L'\\';
        json += c;
      } else if (c < 0x20) {
        // The escape takes six characters and a terminator, seven in all.
        wchar_t buf[8];
        swprintf(buf, 8, L"\\u%04x", static_cast<unsigned>(c));
        json += buf;
      } else {
        // Everything else passes through as it is, including each half of a surrogate pair.
        json += c;
      }
    }
    json += L'"';
    return give_string(json, v);
  }
  // Messages here are strings to begin with, so there is no case for a message of another type.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
    if (!on_window_thread()) return wrong_thread();
    return give_string(text_, v);
  }

 private:
  bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2WebMessageReceivedEventArgs); }
  std::wstring source_;
  std::wstring text_;
};

// Collects two independent answers to a request for a new window: whether the program handled it
// and whether it supplied a web view. Putting a window does not set handled, so the "new_window"
// command reports both.
class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  bool handled() const { return handled_; }
  bool has_new_window() const { return static_cast<bool>(new_window_); }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    if (!on_window_thread()) return wrong_thread();
    return give_string(uri_, v);
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* w) override {
    if (!on_window_thread()) return wrong_thread();
    // Holds a reference of its own until these arguments are freed or another window is put; null
    // clears it.
    new_window_ = Ref<ICoreWebView2>(w, true);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** w) override {
    if (!on_window_thread()) return wrong_thread();
    if (!w) return E_POINTER;
    *w = new_window_.get();
    // Null, with success, until a handler has put a window.
    if (*w) (*w)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    if (!on_window_thread()) return wrong_thread();
    handled_ = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    if (!on_window_thread()) return wrong_thread();
    if (!v) return E_POINTER;
    *v = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    if (!on_window_thread()) return wrong_thread();
    if (!v) return E_POINTER;
    *v = TRUE;
    return S_OK;
  }
  // As with resource requests, a handler has to decide during the call.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }

 private:
  bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2NewWindowRequestedEventArgs); }
  std::wstring uri_;
  Ref<ICoreWebView2> new_window_;
  bool handled_ = false;
};

}  // namespace varnel::standin
