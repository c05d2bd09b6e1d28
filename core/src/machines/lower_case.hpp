#pragma once
// Locale-free Unicode lower-casing for matching board texts against lower-case fragments.

#include <string>
#include <string_view>

namespace varnel {

// The text lower-cased with the full (one-to-many) Unicode mapping, without a locale:
// ASCII, Latin, Greek, Cyrillic, Armenian, Georgian, Glagolitic, Deseret, letter-like symbols,
// enclosed and full-width letters. U+0130 becomes "i" followed by U+0307, and the Kelvin sign
// becomes "k", so fragments of ASCII letters match as they would after a full mapping.
// Capital sigma always becomes U+03C3 (the word-final form is not chosen; it has no ASCII
// counterpart, so matching is not affected). Bytes that are not UTF-8 are copied unchanged.
std::string lower_case(std::string_view text);

}  // namespace varnel
