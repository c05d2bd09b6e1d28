/*
 * Ends the helper after running the registered cleanup, and tells whether another process still
 * runs. One atomic slot holds the cleanup, so it can be set on one thread and taken on another.
 */
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "process_exit.hpp"

namespace varnel::helper {

namespace {
std::atomic<ExitCleanup> exit_cleanup{nullptr};
}  // namespace

void set_exit_cleanup(ExitCleanup cleanup) { exit_cleanup.store(cleanup); }

void exit_now(int code) {
  // The exchange empties the slot, so two threads ending the process together cannot both run the
  // cleanup.
  if (ExitCleanup fn = exit_cleanup.exchange(nullptr)) fn();
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

bool process_running(std::uint32_t pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD code = 0;
  BOOL ok = GetExitCodeProcess(h, &code);
  CloseHandle(h);
  return ok && code == STILL_ACTIVE;
}

}  // namespace varnel::helper
