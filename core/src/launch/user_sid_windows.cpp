/*
 * Reads the user from the process token and converts the SID to UTF-8 text, returning nothing as
 * soon as a step fails.
 */
#include <windows.h>
#include <sddl.h>

#include <vector>

#include "launch/user_sid.hpp"
#include "text/utf8.hpp"

namespace varnel {

std::optional<std::string> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  // This call passes no buffer and is expected to fail; it only reports the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) {
    CloseHandle(token);
    return std::nullopt;
  }
  std::vector<unsigned char> buf(size, 0);
  const BOOL ok = GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  CloseHandle(token);
  if (!ok) return std::nullopt;
  // The SID pointer in this structure points into buf, so buf must live until the conversion is
  // done.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text) || text == nullptr) return std::nullopt;
  // The SID text is ASCII; code units in the surrogate range are dropped.
  std::u16string units;
  for (const wchar_t* p = text; *p != 0; ++p) {
    const auto u = static_cast<char16_t>(*p);
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    units.push_back(u);
  }
  LocalFree(text);
  return text::from_utf16(units);
}

}  // namespace varnel
