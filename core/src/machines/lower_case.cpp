#include "machines/lower_case.hpp"

#include <array>
#include <cstdint>

#include "text/utf8.hpp"

namespace varnel {

namespace {

// Capitals from `first` to `last` map to themselves plus `delta`. With `alternate` set only
// every second code point, starting at `first`, is a capital (upper/lower pairs).
struct CaseRange {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  bool alternate;
};

constexpr std::array<CaseRange, 46> kRanges{{
    {0x0041, 0x005A, 32, false},     // Basic Latin
    {0x00C0, 0x00D6, 32, false},     // Latin-1
    {0x00D8, 0x00DE, 32, false},
    {0x0100, 0x012E, 1, true},       // Latin Extended-A
    {0x0132, 0x0136, 1, true},
    {0x0139, 0x0147, 1, true},
    {0x014A, 0x0176, 1, true},
    {0x0178, 0x0178, -121, false},   // Ÿ -> ÿ
    {0x0179, 0x017D, 1, true},
    {0x01CD, 0x01DB, 1, true},       // Latin Extended-B, regular pairs
    {0x01DE, 0x01EE, 1, true},
    {0x01F8, 0x021E, 1, true},
    {0x0222, 0x0232, 1, true},
    {0x0386, 0x0386, 38, false},     // Greek
    {0x0388, 0x038A, 37, false},
    {0x038C, 0x038C, 64, false},
    {0x038E, 0x038F, 63, false},
    {0x0391, 0x03A1, 32, false},
    {0x03A3, 0x03AB, 32, false},
    {0x03D8, 0x03EE, 1, true},
    {0x0400, 0x040F, 80, false},     // Cyrillic
    {0x0410, 0x042F, 32, false},
    {0x0460, 0x0480, 1, true},
    {0x048A, 0x04BE, 1, true},
    {0x04C0, 0x04C0, 15, false},
    {0x04C1, 0x04CD, 1, true},
    {0x04D0, 0x052E, 1, true},
    {0x0531, 0x0556, 48, false},     // Armenian
    {0x10A0, 0x10C5, 7264, false},   // Georgian
    {0x10C7, 0x10C7, 7264, false},
    {0x10CD, 0x10CD, 7264, false},
    {0x1E00, 0x1E94, 1, true},       // Latin Extended Additional
    {0x1E9E, 0x1E9E, -7615, false},  // capital sharp s -> ß
    {0x1EA0, 0x1EFE, 1, true},
    {0x2126, 0x2126, -7517, false},  // Ohm sign -> ω
    {0x212A, 0x212A, -8383, false},  // Kelvin sign -> k
    {0x212B, 0x212B, -8262, false},  // Angstrom sign -> å
    {0x2160, 0x216F, 16, false},     // Roman numerals
    {0x2183, 0x2183, 1, false},
    {0x24B6, 0x24CF, 26, false},     // circled letters
    {0x2C00, 0x2C2F, 48, false},     // Glagolitic
    {0x2C80, 0x2CE2, 1, true},       // Coptic
    {0xA640, 0xA66C, 1, true},       // Cyrillic Extended-B
    {0xA680, 0xA69A, 1, true},
    {0xFF21, 0xFF3A, 32, false},     // full-width Latin
    {0x10400, 0x10427, 40, false},   // Deseret
}};

char32_t lower_scalar(char32_t c) {
  for (const auto& r : kRanges) {
    if (c < r.first || c > r.last) continue;
    if (r.alternate && (c - r.first) % 2 != 0) return c;
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
  }
  return c;
}

}  // namespace

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto d = text::decode_one(text, pos);
    if (!d.scalar) {
      out.append(text.substr(pos, d.len));
    } else if (*d.scalar < 0x80) {
      char c = static_cast<char>(*d.scalar);
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    } else if (*d.scalar == 0x0130) {
      out += 'i';  // capital I with dot above: "i" and a combining dot above
      text::append_utf8(out, 0x0307);
    } else {
      text::append_utf8(out, lower_scalar(*d.scalar));
    }
    pos += d.len;
  }
  return out;
}

}  // namespace varnel
