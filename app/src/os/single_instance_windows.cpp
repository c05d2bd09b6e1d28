// The single instance on Windows: a named object keyed by the identifier and the user's SID says
// who is first; a hidden message window of the same name takes the forwards as WM_COPYDATA on the
// thread that claimed the instance.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "launch/user_sid.hpp"
#include "os/single_instance.hpp"
#include "os/wide.hpp"

namespace varnel::app {
namespace {

constexpr ULONG_PTR kForwardTag = 0x564E524C;  // marks our WM_COPYDATA among any other
constexpr DWORD kMaxPayload = 1 << 20;

std::string failed(const char* step, DWORD code) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "single instance: %s failed (0x%08lX)", step, static_cast<unsigned long>(code));
  return buf;
}

std::optional<std::string> sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return std::nullopt;
  std::string out = os::from_wide(text);
  LocalFree(text);
  return out;
}

// The user (SID text) a process runs as; nothing when the system does not tell.
std::optional<std::string> process_user(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  HANDLE token = nullptr;
  BOOL opened = OpenProcessToken(process, TOKEN_QUERY, &token);
  CloseHandle(process);
  if (!opened) return std::nullopt;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size);
  std::optional<std::string> out;
  if (size != 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size))
    out = sid_text(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
  CloseHandle(token);
  return out;
}

// The owner (SID text) of a named object; nothing when the system does not tell.
std::optional<std::string> object_owner(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &sd) != ERROR_SUCCESS)
    return std::nullopt;
  std::optional<std::string> out = owner != nullptr ? sid_text(owner) : std::nullopt;
  LocalFree(sd);
  return out;
}

}  // namespace

struct SingleInstance::State {
  bool first = true;
  std::string notice;
  InstanceRules rules;
  std::wstring key;
  HANDLE object = nullptr;
  HWND window = nullptr;
  Callback on_forward;

  ~State() {
    if (window != nullptr) DestroyWindow(window);
    if (object != nullptr) CloseHandle(object);
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
};

LRESULT CALLBACK SingleInstance::State::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_COPYDATA && self != nullptr) {
    // A C callback of the system: nothing thrown here may leave it.
    try {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      if (data == nullptr || data->dwData != kForwardTag || data->cbData > kMaxPayload || data->lpData == nullptr)
        return FALSE;
      auto start = decode_forward(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
      if (!start) return FALSE;
      if (self->on_forward) self->on_forward(std::move(*start));
      return TRUE;
    } catch (...) {
      return FALSE;
    }
  }
  if (msg == WM_DESTROY && self != nullptr) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::~SingleInstance() = default;

bool SingleInstance::is_first() const { return state_->first; }
const std::string& SingleInstance::notice() const { return state_->notice; }

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(
    std::string_view identifier, const std::filesystem::path&, const InstanceRules& rules) {
  auto st = std::make_unique<State>();
  st->rules = rules;
  const std::string user = current_user_sid().value_or("");
  st->key = os::to_wide(identifier) + L"-" + os::to_wide(user);
  std::wstring name = L"Local\\" + st->key;
  HANDLE object = CreateMutexW(nullptr, FALSE, name.c_str());
  DWORD error = GetLastError();
  if (object == nullptr) {
    // The name is held by somebody who does not let this user open it: not an instance of ours.
    // The start goes on alone rather than end because of it.
    if (error == ERROR_ACCESS_DENIED) {
      st->notice = "the instance name is held by another user; running without the single instance";
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(st)));
    }
    return std::unexpected(failed("CreateMutexW", error));
  }
  st->object = object;
  if (error == ERROR_ALREADY_EXISTS) {
    // Made by somebody else who lets this user open it: not obeyed either.
    if (auto owner = object_owner(object); owner && !user.empty() && *owner != user) {
      st->notice = "the instance name is held by " + *owner + "; running without the single instance";
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(st)));
    }
    st->first = false;
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(st)));
  }

  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &State::window_proc;
  wc.hInstance = module;
  wc.lpszClassName = st->key.c_str();
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected(failed("RegisterClassExW", GetLastError()));
  HWND window = CreateWindowExW(0, st->key.c_str(), st->key.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module,
                                st.get());
  if (window == nullptr) return std::unexpected(failed("CreateWindowExW", GetLastError()));
  st->window = window;
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(st)));
}

void SingleInstance::listen(Callback on_forward, Post) {
  // The message window runs on the claiming thread, which is the window thread.
  state_->on_forward = std::move(on_forward);
}

namespace {

std::expected<void, std::string> deliver(const SingleInstance::State& st, const ForwardedStart& start) {
  if (st.first) return std::unexpected("no other instance of this user runs");
  // The message window of the first instance: one of that name whose process runs as this user
  // (a window another user made under the same name is passed over).
  const std::string user = current_user_sid().value_or("");
  HWND target = nullptr;
  DWORD owner = 0;
  for (int i = 0; i < st.rules.attempts && target == nullptr; ++i) {
    for (HWND w = FindWindowExW(HWND_MESSAGE, nullptr, st.key.c_str(), nullptr); w != nullptr;
         w = FindWindowExW(HWND_MESSAGE, w, st.key.c_str(), nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      auto runs_as = process_user(pid);
      if (!runs_as || user.empty() || *runs_as == user) {
        target = w;
        owner = pid;
        break;
      }
    }
    if (target == nullptr && i + 1 < st.rules.attempts) std::this_thread::sleep_for(st.rules.interval);
  }
  if (target == nullptr) return std::unexpected("no window of the first instance was found");

  // The first instance may take the foreground: this start is the one the user just made.
  if (owner != 0) AllowSetForegroundWindow(owner);

  std::string payload = encode_forward(start);
  COPYDATASTRUCT data{};
  data.dwData = kForwardTag;
  data.cbData = static_cast<DWORD>(payload.size());
  data.lpData = payload.data();
  DWORD_PTR answer = FALSE;
  LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                     SMTO_ABORTIFHUNG | SMTO_BLOCK, static_cast<UINT>(st.rules.delivery.count()),
                                     &answer);
  if (sent == 0) return std::unexpected(failed("SendMessageTimeoutW", GetLastError()));
  if (answer != TRUE) return std::unexpected("it did not take the forward");
  return {};
}

}  // namespace

bool SingleInstance::forward(const ForwardedStart& start, std::string* why) const {
  auto sent = deliver(*state_, start);
  if (!sent && why != nullptr) *why = std::move(sent.error());
  return sent.has_value();
}

ForwardedStart this_start() {
  ForwardedStart start;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv != nullptr) {
    for (int i = 1; i < argc; ++i) start.args.push_back(os::from_wide(argv[i]));
    LocalFree(argv);
  }
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n != 0) {
    std::wstring dir(n, L'\0');
    DWORD got = GetCurrentDirectoryW(n, dir.data());
    dir.resize(got < n ? got : 0);
    start.cwd = os::from_wide(dir);
  }
  return start;
}

}  // namespace varnel::app
