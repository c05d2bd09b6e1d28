/*
 * Builds a quoted command line and a merged environment block, starts the program with two pipes
 * as its output handles, and lets one thread per pipe collect the text. Call start first, once per
 * object. The strings behind out and err are complete once wait has returned a code; before that
 * the reader threads may still be appending to them.
 */
#pragma once
// Test helper: starts a Windows program with its standard output and error captured, in a given
// directory with extra environment variables, and waits for it with a time limit.

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/wide.hpp"

namespace varnel::test {

// A path from the build (a Linux path when the tests run under wine) as Windows sees it.
inline std::wstring windows_path(const std::string& path) {
  // A leading slash marks a Linux path, which wine shows under drive Z: /tmp/a becomes Z:\tmp\a.
  // Other paths pass unchanged.
  std::wstring w = os::to_wide(path);
  if (!w.empty() && w.front() == L'/') {
    w.insert(0, L"Z:");
    for (wchar_t& c : w) {
      if (c == L'/') c = L'\\';
    }
  }
  return w;
}

inline std::wstring env_path(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? windows_path(v) : std::wstring();
}

// Quotes one argument so that the usual Windows argument parsing gives it back unchanged.
// Backslashes are held back until the next character shows whether they stand before a quote.
inline std::wstring quote(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Before a quote, n backslashes become 2n+1: one backslash and a quote turn into three
    // backslashes and a quote. Elsewhere they stay as they are.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled, or the last one would escape the closing quote.
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    // A running process is ended before the joins, since its open pipe ends would keep the readers
    // waiting.
    if (process_) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
      CloseHandle(process_);
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
  }

  // `env` entries are "NAME=value"; they are added to (or replace) this process's environment.
  bool start(const std::wstring& program, const std::vector<std::wstring>& args,
             const std::vector<std::wstring>& env = {}, const std::wstring& directory = {}) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out_r, out_w, err_r, err_w;
    if (!CreatePipe(&out_r, &out_w, &sa, 0) || !CreatePipe(&err_r, &err_w, &sa, 0)) return false;
    // The child needs just the write ends, so the read ends are taken out of inheritance.
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);

    std::wstring cmd = quote(program);
    for (const auto& a : args) cmd += L" " + quote(a);

    std::wstring block;
    for (const auto& e : env) block += e + L'\0';
    if (LPWCH current = GetEnvironmentStringsW()) {
      for (LPWCH p = current; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        bool replaced = false;
        for (const auto& e : env) {
          size_t eq = e.find(L'=');
          // Comparing through the equals sign keeps PATH from matching PATHEXT; case is ignored,
          // as Windows does for variable names.
          if (_wcsnicmp(entry.c_str(), e.c_str(), eq + 1) == 0) replaced = true;
        }
        if (!replaced) block += entry + L'\0';
      }
      FreeEnvironmentStringsW(current);
    }
    block += L'\0';

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out_w;
    si.hStdError = err_w;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer.
    BOOL ok = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT, block.data(),
                             directory.empty() ? nullptr : directory.c_str(), &si, &pi);
    // While this process held a write end, the readers would never see the pipe end.
    CloseHandle(out_w);
    CloseHandle(err_w);
    if (!ok) {
      CloseHandle(out_r);
      CloseHandle(err_r);
      return false;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    // Two threads drain at once, so a child that fills one pipe cannot block while the other is
    // being read.
    out_reader_ = std::thread([this, out_r] { drain(out_r, out_); });
    err_reader_ = std::thread([this, err_r] { drain(err_r, err_); });
    return true;
  }

  // The exit code, or nullopt when the program is still running after `limit`.
  std::optional<DWORD> wait(std::chrono::milliseconds limit) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    return code;
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  static void drain(HANDLE pipe, std::string& into) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
    CloseHandle(pipe);
  }

  HANDLE process_ = nullptr;
  std::thread out_reader_, err_reader_;
  std::string out_, err_;
};

}  // namespace varnel::test
