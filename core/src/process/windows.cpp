#include <windows.h>

#include <thread>

#include "os/wide.hpp"
#include "process/process.hpp"

namespace varnel::process {

namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

ProcessError error_for(const Command& cmd, DWORD code) {
  bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
                 code == ERROR_BAD_PATHNAME;
  return ProcessError{missing ? StartFailure::not_found : StartFailure::failed,
                      os::error_from_code(static_cast<int>(code)), cmd.program};
}

ProcessError last_error_for(const Command& cmd) { return error_for(cmd, GetLastError()); }

// An anonymous pipe whose write end (only) the child inherits.
bool make_output_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(read_end.out(), write_end.out(), &sa, 0)) return false;
  return SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

HANDLE open_null(bool for_write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", for_write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     OPEN_EXISTING, 0, nullptr);
}

void drain(HANDLE h, std::string& into, DWORD& failure) {
  char buf[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      DWORD e = GetLastError();
      if (e != ERROR_BROKEN_PIPE) failure = e;
      return;
    }
    if (got == 0) return;
    into.append(buf, got);
  }
}

// Starts the child with exactly `handles` inheritable (stdin, stdout, stderr).
ProcessResult<PROCESS_INFORMATION> create(const Command& cmd, HANDLE in, HANDLE out, HANDLE err, DWORD flags) {
  if (cmd.program.find('"') != std::string::npos) return std::unexpected(error_for(cmd, ERROR_INVALID_NAME));
  std::wstring line = os::to_wide(windows_command_line(cmd));

  // The handle list must not name a handle twice.
  HANDLE inherit[3] = {in, out, err};
  DWORD count = 1;
  for (HANDLE h : {out, err}) {
    bool seen = false;
    for (DWORD i = 0; i < count; ++i) seen = seen || inherit[i] == h;
    if (!seen) inherit[count++] = h;
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string storage(size, '\0');
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  bool have_list = size != 0 && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                   UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, count * sizeof(HANDLE),
                                             nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  if (have_list) {
    si.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags | CREATE_UNICODE_ENVIRONMENT, nullptr,
                           nullptr, &si.StartupInfo, &pi);
  DWORD e = ok ? 0 : GetLastError();
  if (have_list) DeleteProcThreadAttributeList(list);
  if (!ok) return std::unexpected(error_for(cmd, e));
  return pi;
}

}  // namespace

ProcessResult<Captured> run_captured(const Command& cmd) {
  Handle out_read, out_write, err_read, err_write;
  if (!make_output_pipe(out_read, out_write) || !make_output_pipe(err_read, err_write)) {
    return std::unexpected(last_error_for(cmd));
  }
  Handle in(open_null(false));
  if (in.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_error_for(cmd));

  auto pi = create(cmd, in.get(), out_write.get(), err_write.get(), CREATE_NO_WINDOW);
  if (!pi) return std::unexpected(pi.error());
  Handle process(pi->hProcess), thread(pi->hThread);
  // Our copies of the child's ends must go, or the reads below never see the end.
  out_write.reset();
  err_write.reset();
  in.reset();

  Captured result;
  DWORD out_failure = 0, err_failure = 0;
  std::thread err_reader([&] { drain(err_read.get(), result.err, err_failure); });
  drain(out_read.get(), result.out, out_failure);
  err_reader.join();

  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return std::unexpected(last_error_for(cmd));
  if (out_failure != 0 || err_failure != 0) {
    return std::unexpected(error_for(cmd, out_failure != 0 ? out_failure : err_failure));
  }
  result.exit_code = static_cast<int>(code);
  return result;
}

ProcessResult<void> start_detached(const Command& cmd) {
  Handle in(open_null(false)), out(open_null(true));
  if (in.get() == INVALID_HANDLE_VALUE || out.get() == INVALID_HANDLE_VALUE) {
    return std::unexpected(last_error_for(cmd));
  }
  auto pi = create(cmd, in.get(), out.get(), out.get(), CREATE_NO_WINDOW);
  if (!pi) return std::unexpected(pi.error());
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  return {};
}

}  // namespace varnel::process
