/*
 * Converts between UTF-8 and UTF-16 with plain bit arithmetic. decode_one does the reading for the
 * functions that take UTF-8, and append_utf8 writes the scalars out. Since decode_one gives a
 * length of at least 1 even for bad input, the loops that advance by it are sure to end.
 */
#include "text/utf8.hpp"

namespace varnel::text {

// pos must be below b.size(), because the lead byte is read without a check.
Decoded decode_one(std::string_view b, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  const unsigned char c0 = byte(pos);
  if (c0 < 0x80) return {c0, 1};
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they drop to the invalid branch
  // with the stray continuation bytes.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2;
    cp = c0 & 0x0F;
    // The narrowed second-byte ranges keep out overlong forms (after 0xE0 and 0xF0), surrogates
    // (after 0xED) and values past U+10FFFF (after 0xF4).
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3;
    cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return {std::nullopt, 1};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= b.size()) return {std::nullopt, i};
    const unsigned char c = byte(pos + i);
    const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    // The offending byte is not counted, so it is decoded afresh next: E2 82 41 gives length 2,
    // then 'A'.
    if (c < l || c > h) return {std::nullopt, i};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, need + 1};
}

bool is_valid_utf8(std::string_view b) {
  for (std::size_t i = 0; i < b.size();) {
    if (static_cast<unsigned char>(b[i]) < 0x80) {
      ++i;
      continue;
    }
    auto d = decode_one(b, i);
    if (!d.scalar) return false;
    i += d.len;
  }
  return true;
}

// Does not check c: a surrogate would be written as three bytes of malformed UTF-8, so callers
// replace those first.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string from_utf8_lossy(std::string_view b) {
  if (is_valid_utf8(b)) return std::string(b);
  std::string out;
  out.reserve(b.size() + 8);
  for (std::size_t i = 0; i < b.size();) {
    auto d = decode_one(b, i);
    append_utf8(out, d.scalar.value_or(kReplacement));
    i += d.len;
  }
  return out;
}

namespace {
template <bool Strict>
std::optional<std::string> utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if constexpr (Strict) return std::nullopt;
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}
}  // namespace

// The dereference holds because only the strict form can return nullopt.
std::string from_utf16(std::u16string_view s) { return *utf16_to_utf8<false>(s); }
std::optional<std::string> from_utf16_strict(std::u16string_view s) { return utf16_to_utf8<true>(s); }

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto d = decode_one(s, i);
    char32_t c = d.scalar.value_or(kReplacement);
    i += d.len;
    if (c >= 0x10000) {
      // Reverses the pairing: U+1F600 leaves 0xF600, whose upper part 0x3D gives D83D and whose
      // low ten bits 0x200 give DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += decode_one(s, i).len;
  return n;
}

// Invalid sequences count towards max but are copied unchanged, not replaced.
std::string truncate_scalars(std::string_view s, std::size_t max) {
  std::size_t i = 0, n = 0;
  while (i < s.size() && n < max) {
    i += decode_one(s, i).len;
    ++n;
  }
  return std::string(s.substr(0, i));
}

}  // namespace varnel::text
