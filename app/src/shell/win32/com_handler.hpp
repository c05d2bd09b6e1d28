#pragma once
// WebView2's completion and event handlers as lambdas: one reference-counted COM object per
// handler, whose Invoke calls the lambda. The interface's identifier comes from webview2_uuids.hpp.
// Invoke is where the runtime enters the backend: whatever the lambda throws ends there, as a log
// line and E_FAIL.

#include <atomic>
#include <functional>
#include <utility>

#include "shell/win32/boundary_fault.hpp"
#include "shell/win32/webview2_uuids.hpp"

namespace varnel::app::win32 {

template <class Iface, class Invoke>
class ComHandler;

template <class Iface, class... Args>
class ComHandler<Iface, HRESULT (STDMETHODCALLTYPE Iface::*)(Args...)> final : public Iface {
 public:
  explicit ComHandler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(Iface))) {
      *out = static_cast<Iface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_(args...);
    } catch (...) {
      report_fault("WebView2 handler", std::current_exception());
      return E_FAIL;
    }
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

// A new handler with one reference, which the caller hands over (see HandlerRef).
template <class Iface, class Fn>
Iface* make_handler(Fn fn) {
  return new ComHandler<Iface, decltype(&Iface::Invoke)>(std::move(fn));
}

// Holds the creation reference of a handler for the duration of the call that registers it.
template <class Iface>
class HandlerRef {
 public:
  explicit HandlerRef(Iface* p) : p_(p) {}
  ~HandlerRef() {
    if (p_) p_->Release();
  }
  HandlerRef(const HandlerRef&) = delete;
  HandlerRef& operator=(const HandlerRef&) = delete;
  Iface* get() const { return p_; }

 private:
  Iface* p_;
};

template <class Iface, class Fn>
HandlerRef<Iface> handler(Fn fn) {
  return HandlerRef<Iface>(make_handler<Iface>(std::move(fn)));
}

}  // namespace varnel::app::win32
