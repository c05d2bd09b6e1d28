#include <windows.h>

#include "os/log_viewer.hpp"
#include "os/io_error.hpp"

namespace varnel::app {

std::expected<void, std::string> start_log_viewer(const std::filesystem::path& log) {
  // cmd from the system folder, never one found in the current or the application's folder.
  std::wstring system(MAX_PATH + 1, L'\0');
  UINT n = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
  if (n == 0 || n >= system.size()) return std::unexpected(os::last_error().text());
  system.resize(n);
  std::wstring program = system + L"\\cmd.exe";
  std::wstring line = log_open_command_line(log);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return std::unexpected(os::last_error().text());
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace varnel::app
