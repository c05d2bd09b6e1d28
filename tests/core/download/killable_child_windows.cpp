/*
 * Starts a child with CreateProcessW and keeps its process handle, which stays valid after the
 * process ends and is closed by the destructor. The end is noticed by waiting on that handle;
 * wait() is the one place that reads the exit code and sets ended_, and running() and kill() go
 * through it. Pausing and resuming use two ntdll functions looked up by name at run time.
 */
#include <windows.h>

#include "killable_child.hpp"
#include "os/wide.hpp"
#include "process/process.hpp"

namespace varnel::testing {

namespace {

// A path from the build (a Linux path when the tests run under wine) as Windows sees it.
std::string windows_path(std::string path) {
  if (!path.empty() && path.front() == '/') {
    // "/tmp/a" becomes "Z:\tmp\a", as wine shows the Linux root as drive Z:.
    path.insert(0, "Z:");
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
  }
  return path;
}

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// ntdll's suspension of every thread of a process, or its resumption.
bool ntdll_call(const char* name, HANDLE process) {
  using Call = LONG(NTAPI*)(HANDLE);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto call = ntdll != nullptr ? reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(ntdll, name))) : nullptr;
  // The calls return an NTSTATUS, where negative values are errors.
  return call != nullptr && call(process) >= 0;
}

}  // namespace

KillableChild::~KillableChild() {
  if (handle_ == -1) return;
  if (!ended_) kill();
  CloseHandle(as_handle(handle_));
}

bool KillableChild::start(const std::string& program, const std::vector<std::string>& args) {
  const std::string exe = windows_path(program);
  // Kept in a non-const string because CreateProcessW may write into the command line buffer it is
  // given.
  std::wstring cmd = os::to_wide(process::windows_command_line({exe, args}));
  std::wstring app = os::to_wide(exe);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
  ended_ = false;
  return true;
}

bool KillableChild::running() {
  if (handle_ == -1 || ended_) return false;
  if (WaitForSingleObject(as_handle(handle_), 0) == WAIT_TIMEOUT) return true;
  // The process has ended, so this returns without blocking and stores the exit code.
  wait();
  return false;
}

void KillableChild::kill() {
  if (!running()) return;
  TerminateProcess(as_handle(handle_), 137);
  wait();
  // wait() has just stored the code passed to TerminateProcess; a killed child has to report -1.
  exit_code_ = -1;
}

bool KillableChild::pause() {
  if (!running()) return false;
  return ntdll_call("NtSuspendProcess", as_handle(handle_));
}

void KillableChild::resume() {
  if (handle_ != -1 && !ended_) ntdll_call("NtResumeProcess", as_handle(handle_));
}

int KillableChild::wait() {
  if (handle_ == -1) return -1;
  if (!ended_) {
    WaitForSingleObject(as_handle(handle_), INFINITE);
    DWORD code = 0;
    exit_code_ = GetExitCodeProcess(as_handle(handle_), &code) ? static_cast<int>(code) : -1;
    ended_ = true;
  }
  return exit_code_;
}

}  // namespace varnel::testing
