/*
 * Decides whether this process is the first instance and carries a later start's arguments to it.
 * acquire() creates a named mutex: whoever creates it also opens a message-only window, while a
 * later start gets an object without a window, for which is_first() is false, and calls forward().
 * That finds the window by its class name, the key, and sends the encoded start; window_proc
 * decodes it and runs the callback. Both sides must therefore build the same key.
 */
#include "shell/win32/single_instance.hpp"

#include <shellapi.h>

#include <thread>

#include "launch/user_sid.hpp"
#include "os/wide.hpp"
#include "shell/win32/system_error_text.hpp"

namespace varnel::app::win32 {
namespace {

constexpr ULONG_PTR kForwardTag = 0x564E524C;  // marks our WM_COPYDATA among any other
constexpr DWORD kMaxPayload = 1 << 20;

}  // namespace

std::wstring instance_key(std::string_view identifier, std::string_view user) {
  return os::to_wide(identifier) + L"-" + os::to_wide(user);
}

// The directory "C:\w" with arguments "a" and "" becomes 8 bytes: 4 and a NUL, 1 and a NUL, then a
// lone NUL. Ending each part, rather than separating them, preserves empty arguments.
std::string encode_forward(const ForwardedStart& start) {
  std::string out = start.cwd;
  out += '\0';
  for (const std::string& a : start.args) {
    out += a;
    out += '\0';
  }
  return out;
}

std::optional<ForwardedStart> decode_forward(std::string_view payload) {
  // The required final NUL means that find() below always succeeds. For the 8 bytes above, `at`
  // goes 0, 5, 7, 8 and the loop ends.
  if (payload.empty() || payload.back() != '\0') return std::nullopt;
  ForwardedStart start;
  bool first = true;
  size_t at = 0;
  while (at < payload.size()) {
    size_t end = payload.find('\0', at);
    std::string part(payload.substr(at, end - at));
    if (first) {
      start.cwd = std::move(part);
      first = false;
    } else {
      start.args.push_back(std::move(part));
    }
    at = end + 1;
  }
  return start;
}

SingleInstance::SingleInstance(std::wstring key, HANDLE object, Callback on_forward)
    : key_(std::move(key)), object_(object), on_forward_(std::move(on_forward)) {}

SingleInstance::~SingleInstance() {
  // A window can be destroyed only by the thread that created it, so the first instance must be
  // destroyed on the thread that acquired it.
  if (window_) DestroyWindow(window_);
  if (object_) CloseHandle(object_);
}

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(
    std::string_view identifier, Callback on_forward) {
  std::string user = current_user_sid().value_or("");
  return acquire_key(instance_key(identifier, user), std::move(on_forward));
}

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire_key(
    std::wstring key, Callback on_forward) {
  std::wstring name = L"Local\\" + key;
  // Only the mutex's existence counts, so nobody takes ownership of it. The system removes the
  // name when the last handle closes, even after a crash.
  HANDLE object = CreateMutexW(nullptr, FALSE, name.c_str());
  // Read at once, before another call can overwrite it: a successful CreateMutexW also reports
  // ERROR_ALREADY_EXISTS this way.
  DWORD error = GetLastError();
  if (!object) {
    // Held by someone who does not let us open it: another instance, as far as we can tell.
    if (error == ERROR_ACCESS_DENIED) {
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(key), nullptr, {}));
    }
    return std::unexpected(system_error_text("single instance", error));
  }
  // From here self owns the handle, so the failure returns below close it and give up the claim.
  std::unique_ptr<SingleInstance> self(new SingleInstance(std::move(key), object, std::move(on_forward)));
  if (error == ERROR_ALREADY_EXISTS) return self;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &SingleInstance::window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = self->key_.c_str();
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(system_error_text("single instance window class", GetLastError()));
  }
  HWND window = CreateWindowExW(0, self->key_.c_str(), self->key_.c_str(), 0, 0, 0, 0, 0,
                                HWND_MESSAGE, nullptr, instance, self.get());
  if (!window) return std::unexpected(system_error_text("single instance window", GetLastError()));
  self->window_ = window;
  return self;
}

LRESULT CALLBACK SingleInstance::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    // Linked during creation, so the window can answer a forward even before acquire_key stores
    // window_.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_COPYDATA && self) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    if (!data || data->dwData != kForwardTag || data->cbData > kMaxPayload || !data->lpData) {
      return FALSE;
    }
    // The sender's bytes are valid only during this message; decoding copies them into strings.
    // The callback runs before the reply, so its time counts against the sender's delivery limit.
    auto start = decode_forward(
        std::string_view(static_cast<const char*>(data->lpData), data->cbData));
    if (!start) return FALSE;
    if (self->on_forward_) self->on_forward_(std::move(*start));
    return TRUE;
  }
  if (msg == WM_DESTROY && self) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool SingleInstance::forward(const ForwardedStart& start, const ReachRule& rule) const {
  HWND target = nullptr;
  for (int i = 0; i < rule.attempts; ++i) {
    // Message-only windows are found only under HWND_MESSAGE. The window may not exist yet, since
    // the first instance creates its mutex earlier; 3 attempts sleep twice, not after the last.
    target = FindWindowExW(HWND_MESSAGE, nullptr, key_.c_str(), nullptr);
    if (target) break;
    if (i + 1 < rule.attempts) std::this_thread::sleep_for(rule.interval);
  }
  if (!target) return false;

  // The first instance may take the foreground: this start is the one the user just made.
  DWORD owner = 0;
  GetWindowThreadProcessId(target, &owner);
  if (owner) AllowSetForegroundWindow(owner);

  std::string payload = encode_forward(start);
  COPYDATASTRUCT data{};
  data.dwData = kForwardTag;
  data.cbData = static_cast<DWORD>(payload.size());
  data.lpData = payload.data();
  DWORD_PTR answer = FALSE;
  // The call blocks until the reply or the timeout, so the local payload lives long enough. A
  // result of 0 means no reply came; answer holds what window_proc returned, FALSE for a refused
  // payload.
  LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                     SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                     static_cast<UINT>(rule.delivery.count()), &answer);
  return sent != 0 && answer == TRUE;
}

ForwardedStart this_start() {
  ForwardedStart start;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv) {
    // Starts at 1 to leave out the program's name. The array and its strings are one block, freed
    // by the single LocalFree.
    for (int i = 1; i < argc; ++i) start.args.push_back(os::from_wide(argv[i]));
    LocalFree(argv);
  }
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n) {
    std::wstring dir(n, L'\0');
    DWORD got = GetCurrentDirectoryW(n, dir.data());
    // The first call counts the NUL, the second does not: "C:\w" gives n = 5, then got = 4. If the
    // directory has become longer in between, got is at least n and cwd stays empty.
    dir.resize(got < n ? got : 0);
    start.cwd = os::from_wide(dir);
  }
  return start;
}

}  // namespace varnel::app::win32
