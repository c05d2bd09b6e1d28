/*
 * Reads the variable through the wide Windows call twice, first for the size and then for the
 * text.
 */
#include <windows.h>

#include <string>

#include "places/cache_dir.hpp"

namespace varnel::app {

std::optional<std::filesystem::path> cache_variable() {
  const wchar_t* name = L"VARNEL_CACHE";
  // Zero is also returned for an empty value, so a stale error code must not be left to decide.
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::filesystem::path();  // set to the empty value
  }
  std::wstring value(n, L'\0');
  DWORD got = GetEnvironmentVariableW(name, value.data(), n);
  if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  value.resize(got < n ? got : n - 1);
  return std::filesystem::path(value);  // UTF-16 as given, unpaired surrogates included
}

}  // namespace varnel::app
