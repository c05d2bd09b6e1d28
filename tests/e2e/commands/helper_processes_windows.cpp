#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "helper_processes.hpp"

namespace varnel::e2e {

std::optional<std::uint32_t> find_started_helper() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  // Only helpers this test program started: other test programs run their own at the same time.
  const DWORD self = GetCurrentProcessId();
  std::optional<std::uint32_t> found;
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
    if (_wcsicmp(entry.szExeFile, L"varnel_helper.exe") == 0 && entry.th32ParentProcessID == self) {
      found = entry.th32ProcessID;
    }
  }
  CloseHandle(snap);
  return found;
}

}  // namespace varnel::e2e
