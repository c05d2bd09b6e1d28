#include "update/installer_name.hpp"

#include <algorithm>
#include <array>

#include "update/manifest.hpp"

namespace varnel::update {

namespace {

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return upper_ascii(x) == upper_ascii(y); });
}

bool forbidden_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20) return true;
  return std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with superscript 1-3), CONIN$, CONOUT$: Windows opens
// the device whatever extension follows and whatever spaces stand before it.
bool is_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto d : kPlain)
    if (equals_ascii_nocase(base, d)) return true;
  for (std::string_view prefix : {"COM", "LPT"}) {
    if (base.size() < 4 || !equals_ascii_nocase(base.substr(0, 3), prefix)) continue;
    std::string_view digit = base.substr(3);
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;  // ¹ ² ³
  }
  return false;
}

}  // namespace

Result<std::string> installer_file_name(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  if (last.empty()) return fail(manifest_error("file url has no file name"));

  std::string name;
  for (std::size_t i = 0; i < last.size();) {
    if (last.substr(i, 3) == "%20") {
      name += ' ';
      i += 3;
    } else {
      name += last[i++];
    }
  }
  const bool unsafe = name == "." || name == ".." || std::ranges::any_of(name, forbidden_char) ||
                      name.back() == '.' || name.back() == ' ' || is_device_name(name);
  if (unsafe) return fail(manifest_error("file name unsafe"));
  return name;
}

InstallerStart installer_start_kind(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || file_name == "..") return InstallerStart::direct;
  return equals_ascii_nocase(file_name.substr(dot + 1), "msi") ? InstallerStart::msiexec : InstallerStart::direct;
}

}  // namespace varnel::update
