/*
 * Starts the helper through the shell's runas verb and wraps the process handle it hands back. A
 * refused prompt shows up at once as a failed start, so no exit code has to be read for it. The
 * caller then polls the wrapper until an exit code appears, and closes it.
 */
#include <windows.h>
#include <shellapi.h>

#include "launch/helper_process.hpp"
#include "os/io_error.hpp"

namespace varnel {

namespace {

class WindowsProcess final : public RunningProcess {
 public:
  // The pid is read while the handle is open, so pid() still answers after close().
  explicit WindowsProcess(HANDLE h) : handle_(h), pid_(GetProcessId(h)) {}
  ~WindowsProcess() override { close(); }
  std::uint32_t pid() const override { return pid_; }
  std::optional<std::int32_t> poll_exit() override {
    if (handle_ == nullptr) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(handle_, &code) || code == STILL_ACTIVE) return std::nullopt;
    return static_cast<std::int32_t>(code);
  }
  void close() override {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
  std::uint32_t pid_;
};

}  // namespace

Result<std::unique_ptr<RunningProcess>> start_elevated(const std::filesystem::path& helper,
                                                       const std::filesystem::path& ticket) {
  // The quotes keep a path with spaces, such as C:\My Work\t.json, as one argument.
  const std::wstring params = L"\"" + ticket.wstring() + L"\"";
  const std::wstring file = helper.wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(SHELLEXECUTEINFOW);
  // Without this flag hProcess is not filled in and the exit could not be polled.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = params.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) {
    const DWORD err = GetLastError();
    if (err == ERROR_CANCELLED || reinterpret_cast<INT_PTR>(info.hInstApp) == SE_ERR_ACCESSDENIED) {
      return fail("RK-ELEVATION-DENIED", "UAC prompt cancelled or denied");
    }
    return fail("RK-HELPER-PROTOCOL", "ShellExecuteExW failed: " + std::to_string(static_cast<unsigned long>(err)));
  }
  if (info.hProcess == nullptr) return fail("RK-HELPER-PROTOCOL", "runas returned no process handle");
  return std::unique_ptr<RunningProcess>(new WindowsProcess(info.hProcess));
}

}  // namespace varnel
