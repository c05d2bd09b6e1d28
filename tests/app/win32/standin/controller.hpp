#pragma once
// The stand-in's environment and controller: the controller places the one web view in the
// program's window and keeps what the program asked of it (bounds, visibility, focus, close).

#include "com_object.hpp"
#include "planned_failure.hpp"
#include "web_view.hpp"

namespace varnel::standin {

// Holds the bounds, visibility, focus count and closed flag as plain members, without a lock,
// because the thread check in front of each COM method that uses them keeps them on one thread.
class Controller final : public ComObject<ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent);
  HWND parent() const { return parent_; }
  RECT bounds() const { return bounds_; }
  bool visible() const { return visible_; }
  int focus_moves() const { return focus_moves_; }
  bool closed() const { return closed_; }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
    if (!on_window_thread()) return wrong_thread();
    if (!v) return E_POINTER;
    *v = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    if (!on_window_thread()) return wrong_thread();
    // Any nonzero BOOL counts as true, so a put of 2 is read back as 1.
    visible_ = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
    if (!on_window_thread()) return wrong_thread();
    if (!r) return E_POINTER;
    *r = bounds_;
    return S_OK;
  }
  // Stores the rectangle as given, with no clipping to the parent's client area, so the
  // "placement" command can show a mismatch between the two.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    if (!on_window_thread()) return wrong_thread();
    bounds_ = r;
    return S_OK;
  }
  // The reason is ignored; only the number of successful calls is kept.
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    if (!on_window_thread()) return wrong_thread();
    ++focus_moves_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* w) override {
    if (!on_window_thread()) return wrong_thread();
    if (!w) return E_POINTER;
    *w = parent_;
    return S_OK;
  }
  // There is no real child window to move along, so a call on the right thread has nothing to do.
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    if (!on_window_thread()) return wrong_thread();
    return S_OK;
  }
  // Only sets the flag. The web view is not released here: it stays referenced by view_ until the
  // controller itself is destroyed, and pointers the program already has go on working.
  HRESULT STDMETHODCALLTYPE Close() override {
    if (!on_window_thread()) return wrong_thread();
    closed_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (!on_window_thread()) return wrong_thread();
    if (!view) return E_POINTER;
    // After Close no new pointer to the web view is given out. This is tested before the planned
    // failure, so a closed controller answers with the invalid state whatever the plan says.
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (auto failure = planned_failure("view")) return *failure;
    *view = view_.get();
    // The caller gets a reference of its own and must release it; view_ keeps the controller's.
    view_->AddRef();
    return S_OK;
  }

  // ---- the rest of the interface, which the program does not use
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double *) override { return E_NOTIMPL; }
  // These answer E_NOTIMPL without the thread check, so a call from another thread gets the same
  // result.
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }

 private:
  // Private, so that an object cannot be put on the stack or deleted directly; Release in
  // ComObject is the way it ends.
  ~Controller() override;
  bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2Controller); }
  HWND parent_;
  // Takes over the reference the new WebView starts with, so the view lives at least as long as
  // the controller.
  Ref<WebView> view_;
  RECT bounds_{};
  // Hidden until the program calls put_IsVisible with a nonzero value.
  bool visible_ = false;
  int focus_moves_ = 0;
  bool closed_ = false;
};

// The controller of the process, while it exists.
Controller* current_controller();

// Makes controllers and responses, and registers itself on construction as the current
// environment. It keeps no pointer to what it makes, so it can be freed while a controller lives
// on.
class Environment final : public ComObject<ICoreWebView2Environment> {
 public:
  Environment();
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    if (!on_window_thread()) return wrong_thread();
    // The text is a fresh copy from the COM allocator, which the caller frees with CoTaskMemFree.
    return give_string(L"0.0.0.0 stand-in", version);
  }

 private:
  ~Environment() override;
  bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2Environment); }
};

// The environment of the process, while it exists.
Environment* current_environment();

}  // namespace varnel::standin
