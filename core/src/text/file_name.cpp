/*
 * Judges a name by its bytes alone, without touching the file system. Forbidden characters and
 * endings are turned away first, then the part before the first dot is compared with the reserved
 * device names.
 */
#include "text/file_name.hpp"

#include <array>

namespace varnel::text {

namespace {

// Folds only a, so b must already be upper case: "con" matches "CON" but would not match "con".
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x != b[i]) return false;
  }
  return true;
}

// Windows opens a device instead of a file when the part before the first dot, with trailing
// spaces dropped, is one of these, whatever extension follows.
bool is_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto d : plain)
    if (equals_ascii_nocase(stem, d)) return true;
  if (stem.size() < 4) return false;
  std::string_view head = stem.substr(0, 3);
  if (!equals_ascii_nocase(head, "COM") && !equals_ascii_nocase(head, "LPT")) return false;
  std::string_view digit = stem.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // In UTF-8 each superscript digit takes two bytes, so it is compared as a string and not as one
  // char.
  return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

}  // namespace

bool is_portable_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // As unsigned char, UTF-8 bytes from 0x80 up cannot turn negative and fall under the 0x20 test.
  for (unsigned char c : name) {
    if (c < 0x20) return false;
    switch (c) {
      case '/': case '\\': case ':': case '<': case '>': case '"': case '|': case '?': case '*':
        return false;
      default: break;
    }
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !is_device_name(name);
}

}  // namespace varnel::text
