/*
 * Turns a Win32 error code into an IoError with the system's message text, or a fixed text when
 * there is none.
 */
#include <windows.h>

#include <string>

#include "os/io_error.hpp"
#include "os/wide.hpp"

namespace varnel::os {

IoError error_from_code(int code) {
  wchar_t* buf = nullptr;
  // The system allocates the text and stores its address in buf, hence the cast here and the
  // LocalFree below.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string msg;
  if (n != 0 && buf != nullptr) {
    std::wstring w(buf, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    msg = from_wide(w);
  } else {
    msg = "Unknown error";
  }
  if (buf) LocalFree(buf);
  return IoError{code, msg};
}

IoError last_error() { return error_from_code(static_cast<int>(GetLastError())); }

}  // namespace varnel::os
