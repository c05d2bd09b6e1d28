/*
 * Reads the variable in two calls, first for its size and then for its text.
 */
#include <windows.h>

#include <string>

#include "os/env_path.hpp"
#include "os/wide.hpp"

namespace varnel::app {

std::optional<std::filesystem::path> env_path(std::string_view name) {
  std::wstring wname = os::to_wide(name);
  // A zero result can also mean an empty value; clearing the error first keeps an older code from
  // deciding which it is.
  SetLastError(ERROR_SUCCESS);
  DWORD need = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (need == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::filesystem::path();
  }
  std::wstring value(need, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), need);
  if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  // `need` counts the terminator and `got` does not: a four-character value gives 5 and 4, and the
  // resize drops the extra null.
  value.resize(got < need ? got : 0);
  return std::filesystem::path(value);
}

}  // namespace varnel::app
