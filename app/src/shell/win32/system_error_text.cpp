/*
 * Builds the one-line text of a failed Windows call from a step name and an error code. The
 * system's own wording is fetched, stripped of its ending and joined to the step and the code in
 * hex. An HRESULT takes the same path as a plain error code after a cast.
 */
#include "shell/win32/system_error_text.hpp"

#include <cstdio>

#include "os/wide.hpp"

namespace varnel::app::win32 {
namespace {

std::string message_of(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  // System messages end in a full stop and a line break. Cutting them lets the code follow on the
  // same line, as in "step: Access is denied (0x00000005)" for code 5.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  return os::from_wide(text);
}

std::string with_code(std::string_view step, const std::string& message, unsigned long code) {
  // Long enough for "0x", eight digits and the terminator, 11 characters, as unsigned long has 32
  // bits on Windows.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", code);
  std::string out(step);
  out += ": ";
  if (!message.empty()) out += message + " ";
  out += "(";
  out += hex;
  out += ")";
  return out;
}

}  // namespace

std::string system_error_text(std::string_view step, DWORD code) {
  return with_code(step, message_of(code), code);
}

std::string hresult_text(std::string_view step, HRESULT hr) {
  return with_code(step, message_of(static_cast<DWORD>(hr)), static_cast<unsigned long>(hr));
}

}  // namespace varnel::app::win32
