#pragma once
// UTF-8 and UTF-16 handling without locales.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes one scalar at `pos`; on an invalid sequence gives nullopt and `len` the length of the
// maximal invalid subpart (at least 1), so callers can replace it with one U+FFFD.
struct Decoded {
  std::optional<char32_t> scalar;
  std::size_t len;
};
Decoded decode_one(std::string_view bytes, std::size_t pos);

// Bytes to valid UTF-8: each invalid sequence becomes U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

void append_utf8(std::string& out, char32_t c);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string from_utf16(std::u16string_view s);
// UTF-8 to UTF-16 (input assumed valid; invalid sequences become U+FFFD).
std::u16string to_utf16(std::string_view s);
// Strict UTF-16 to UTF-8: nullopt when the text holds an unpaired surrogate.
std::optional<std::string> from_utf16_strict(std::u16string_view s);

// Number of Unicode scalar values (invalid sequences count one each).
std::size_t scalar_count(std::string_view s);
// The first `max` scalar values of `s`, never splitting a character.
std::string truncate_scalars(std::string_view s, std::size_t max);

}  // namespace varnel::text
