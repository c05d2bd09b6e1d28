#include <windows.h>

#include <string>

#include "os/wide.hpp"

namespace varnel::helper {

// One attempt, without waiting for a busy pipe: a single-instance pipe answers ERROR_PIPE_BUSY.
bool second_client_gets_in(const std::string& name) {
  std::wstring w = os::to_wide(name);
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

}  // namespace varnel::helper
