#pragma once
// Unicode White_Space, trimming and blankness (UTF-8 texts).

#include <optional>
#include <string>
#include <string_view>

namespace varnel::text {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without white space at either end.
std::string_view trim(std::string_view s);
// Empty after trimming.
bool is_blank(std::string_view s);
// Absent, or empty after trimming.
bool is_blank_opt(const std::optional<std::string>& s);

}  // namespace varnel::text
