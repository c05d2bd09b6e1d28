#pragma once
// One running instance per user: the first start owns a named object keyed by the application's
// identifier and the user, and a hidden message window of the same key. A later start finds the
// object, forwards its arguments and current directory to that window with WM_COPYDATA and ends;
// it waits at most `attempts` x `interval` for the window to appear and `delivery` for the
// answer. The first instance gets each forward on its window thread.

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "startup/single_instance.hpp"

namespace varnel::app::win32 {

// ForwardedStart and ReachRule are the portable ones of startup/single_instance.hpp; the Linux
// facility behind that header is a Unix socket, this one a named object and a window.

// "<identifier>-<user SID>"; the object and the window class are named after it.
std::wstring instance_key(std::string_view identifier, std::string_view user);

// The WM_COPYDATA payload: the current directory, then each argument, each ended by NUL (UTF-8).
std::string encode_forward(const ForwardedStart& start);
// Nullopt for a payload that is not of that form.
std::optional<ForwardedStart> decode_forward(std::string_view payload);

class SingleInstance {
 public:
  using Callback = std::function<void(ForwardedStart)>;

  // Claims the instance for `identifier` and the current user. In the first instance the message
  // window exists on return and `on_forward` is called on this thread's message loop.
  static std::expected<std::unique_ptr<SingleInstance>, std::string> acquire(
      std::string_view identifier, Callback on_forward);
  // The same with an explicit key (tests).
  static std::expected<std::unique_ptr<SingleInstance>, std::string> acquire_key(std::wstring key,
                                                                              Callback on_forward);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool is_first() const { return window_ != nullptr; }
  // Replaces the callback of the first instance.
  void on_forward(Callback callback) { on_forward_ = std::move(callback); }

  // In a second start: hands `start` to the first instance. True when it took it; false when it
  // could not be reached by the rule (the second start ends either way).
  bool forward(const ForwardedStart& start, const ReachRule& rule = {}) const;

 private:
  SingleInstance(std::wstring key, HANDLE object, Callback on_forward);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  std::wstring key_;
  HANDLE object_ = nullptr;
  HWND window_ = nullptr;
  Callback on_forward_;
};

// This process's arguments (without the program) and current directory, as UTF-8.
ForwardedStart this_start();

}  // namespace varnel::app::win32
