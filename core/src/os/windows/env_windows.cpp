/*
 * Reads one environment variable and tells a missing one, a present one and one that is not valid
 * Unicode apart.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "os/env.hpp"
#include "os/wide.hpp"
#include "text/utf8.hpp"

namespace varnel::os {

EnvVar read_env(std::string_view name) {
  std::wstring wname = to_wide(name);
  // The count includes the closing null, so a variable set to an empty string gives 1 here, not 0.
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::vector<wchar_t> buf(n);
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return {};
  std::u16string u(buf.begin(), buf.begin() + got);
  auto strict = text::from_utf16_strict(u);
  if (!strict) return {EnvStatus::not_unicode, {}};
  return {EnvStatus::present, std::move(*strict)};
}

}  // namespace varnel::os
