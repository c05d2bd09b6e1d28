#pragma once
// The stand-in's COM plumbing: a reference-counted object base, strings handed out with the COM
// allocator, and the handler lists of the web view's events.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "WebView2.h"
#include "ui_thread.hpp"

namespace varnel::standin {

// Every stand-in object alive, so a test can see what the program keeps (or leaks).
inline std::atomic<long> g_live_objects{0};

template <class Iface>
class ComObject : public Iface {
 public:
  ComObject() { ++g_live_objects; }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !answers(riid)) return E_NOINTERFACE;
    *out = static_cast<Iface*>(this);
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The references held now, by the program and the stand-in together.
  ULONG references() const { return refs_.load(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() { --g_live_objects; }
  // The interfaces besides IUnknown this object answers for.
  virtual bool answers(REFIID riid) const = 0;

 private:
  std::atomic<ULONG> refs_{1};
};

// A reference held for as long as this lives.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p, bool add_ref = false) : p_(p) {
    if (p_ && add_ref) p_->AddRef();
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref& operator=(Ref o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

inline LPWSTR co_string(std::wstring_view s) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  s.copy(out, s.size());
  out[s.size()] = L'\0';
  return out;
}

inline HRESULT give_string(std::wstring_view s, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = co_string(s);
  return *out ? S_OK : E_OUTOFMEMORY;
}

inline std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The handlers registered for one event, each holding a reference until it is removed. add and
// remove are the web view's add_<event> and remove_<event>.
template <class Handler>
class HandlerList {
 public:
  ~HandlerList() {
    for (auto& [token, h] : list_) h->Release();
  }
  HRESULT add(Handler* h, EventRegistrationToken* token) {
    if (!on_window_thread()) return wrong_thread();
    if (!h || !token) return E_POINTER;
    h->AddRef();
    token->value = next_++;
    list_.emplace(token->value, h);
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    if (!on_window_thread()) return wrong_thread();
    auto it = list_.find(token.value);
    if (it != list_.end()) {
      it->second->Release();
      list_.erase(it);
    }
    return S_OK;
  }
  // Calls each handler in order of registration; a handler may remove itself meanwhile.
  template <class... Args>
  void raise(Args... args) {
    std::vector<Ref<Handler>> now;
    for (auto& [token, h] : list_) now.emplace_back(h, true);
    for (auto& h : now) h->Invoke(args...);
  }
  bool empty() const { return list_.empty(); }

 private:
  std::map<std::int64_t, Handler*> list_;
  std::int64_t next_ = 1;
};

}  // namespace varnel::standin
