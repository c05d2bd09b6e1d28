/*
 * Starts programs with CreateProcessW, either collecting their output or letting them go. Both
 * entry points open inheritable handles for the child and pass them to create, which finds the
 * program, builds the command line and names those handles in an attribute list. run_captured then
 * closes its copies of the child's ends, drains the two pipes on two threads and waits for the
 * exit code, in that order. start_detached closes the process and thread handles at once, which
 * does not end the child.
 */
#include <windows.h>

#include <optional>
#include <thread>
#include <vector>

#include "os/wide.hpp"
#include "process/process.hpp"

namespace varnel::process {

namespace {

// Owns one handle. Both null and INVALID_HANDLE_VALUE count as empty, since CreateFileW reports
// failure with the latter. out() lets an API fill the handle in and does not close an earlier one,
// so use it only on an empty object.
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
  // CreatePipe made both ends inheritable; a child holding the read end too would keep the pipe
  // open after this side closed it.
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
      // A broken pipe is the normal end, reached once the last write end is closed; other errors
      // go to the caller through failure.
      if (e != ERROR_BROKEN_PIPE) failure = e;
      return;
    }
    if (got == 0) return;
    into.append(buf, got);
  }
}

bool is_file(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring folder(UINT (*query)(LPWSTR, UINT)) {
  std::wstring buf(MAX_PATH + 1, L'\0');
  UINT n = query(buf.data(), static_cast<UINT>(buf.size()));
  // On success n leaves out the closing null; a buffer too small gives the size needed instead.
  // Either failure yields an empty folder, which resolve_program skips.
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return buf;
}

// These wrappers have the plain calling convention that folder's parameter expects, which WINAPI
// functions lack on 32-bit x86.
UINT windows_folder(LPWSTR b, UINT n) { return GetWindowsDirectoryW(b, n); }
UINT system_folder(LPWSTR b, UINT n) { return GetSystemDirectoryW(b, n); }

// A program given by bare name is looked up in the system folder, the Windows folder and the
// absolute folders of PATH, in that order, with ".exe" added when the name has no extension.
// The current folder and the application's own folder are never searched, so that a file
// dropped there cannot stand in for a system program. A name with a folder part is left to
// CreateProcessW as it stands (an empty answer).
std::optional<std::wstring> resolve_program(const std::string& program) {
  std::wstring name = os::to_wide(program);
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return std::wstring();
  if (name.find(L'.') == std::wstring::npos) name += L".exe";
  std::vector<std::wstring> dirs = {folder(system_folder), folder(windows_folder)};
  DWORD need = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (need > 0) {
    std::wstring path(need, L'\0');
    DWORD got = GetEnvironmentVariableW(L"PATH", path.data(), need);
    // A count of need or more means PATH grew between the two calls and was not copied, so it is
    // treated as empty.
    path.resize(got < need ? got : 0);
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t semi = path.find(L';', start);
      std::wstring dir = path.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
      if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
      // C:\tools and \\server\share pass; C:tools, \tools and a lone dot depend on the current
      // drive or folder and are dropped, as are empty entries.
      bool absolute = (dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/')) ||
                      dir.starts_with(L"\\\\");
      if (absolute) dirs.push_back(dir);
      if (semi == std::wstring::npos) break;
      start = semi + 1;
    }
  }
  for (const std::wstring& dir : dirs) {
    if (dir.empty()) continue;
    std::wstring candidate = dir;
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += name;
    if (is_file(candidate)) return candidate;
  }
  // No value means the search found nothing, unlike the empty string above, which lets
  // CreateProcessW use the name as given.
  return std::nullopt;
}

// Starts the child with exactly `handles` inheritable (stdin, stdout, stderr).
ProcessResult<PROCESS_INFORMATION> create(const Command& cmd, HANDLE in, HANDLE out, HANDLE err, DWORD flags) {
  // windows_command_line puts the program between quotes without escapes, so a quote in the name
  // would end it early.
  if (cmd.program.empty() || cmd.program.find('"') != std::string::npos) {
    return std::unexpected(error_for(cmd, ERROR_INVALID_NAME));
  }
  std::optional<std::wstring> application = resolve_program(cmd.program);
  if (!application) return std::unexpected(error_for(cmd, ERROR_FILE_NOT_FOUND));
  std::wstring line = os::to_wide(windows_command_line(cmd));

  // The handle list must not name a handle twice.
  HANDLE inherit[3] = {in, out, err};
  // start_detached passes one handle as both out and err, so its list holds 2 entries, not 3.
  DWORD count = 1;
  for (HANDLE h : {out, err}) {
    bool seen = false;
    for (DWORD i = 0; i < count; ++i) seen = seen || inherit[i] == h;
    if (!seen) inherit[count++] = h;
  }
  SIZE_T size = 0;
  // This first call is expected to fail; it only reports how many bytes the list needs.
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
  // CreateProcessW may write into the command line, so it gets the string's own buffer. A null
  // application name makes it take the program from that line.
  BOOL ok = CreateProcessW(application->empty() ? nullptr : application->c_str(), line.data(), nullptr, nullptr, TRUE, flags | CREATE_UNICODE_ENVIRONMENT, nullptr,
                           nullptr, &si.StartupInfo, &pi);
  // The error is saved before the list is deleted, as a later call may overwrite it.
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
  // Standard error gets its own thread because a child stuck on one full pipe would never finish
  // the other. The join must come before result.err and err_failure are read.
  std::thread err_reader([&] { drain(err_read.get(), result.err, err_failure); });
  drain(out_read.get(), result.out, out_failure);
  err_reader.join();

  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return std::unexpected(last_error_for(cmd));
  // A read failure is reported only after the child has ended, and the one on standard output wins
  // when both failed.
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
