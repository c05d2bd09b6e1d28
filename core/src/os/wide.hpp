#pragma once
// Windows-side text conversion: UTF-8 to NUL-terminated UTF-16 and back (lossy).
// Portable: wchar_t is 16-bit on Windows; on Linux these are only used by tests.

#include <string>
#include <string_view>

#include "text/utf8.hpp"

namespace varnel::os {

inline std::wstring to_wide(std::string_view s) {
  std::u16string u = text::to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

inline std::string from_wide(std::wstring_view w) {
  std::u16string u(w.begin(), w.end());
  return text::from_utf16(u);
}

}  // namespace varnel::os
