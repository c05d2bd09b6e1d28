/*
 * Derives the installer's local name from its URL and tells from a name's extension how to start
 * it. Both work on text only and never look at a file.
 */
#include "update/installer_name.hpp"

#include <algorithm>

#include "text/file_name.hpp"
#include "update/manifest.hpp"

namespace varnel::update {

namespace {

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return upper_ascii(x) == upper_ascii(y); });
}

}  // namespace

Result<std::string> installer_file_name(std::string_view url) {
  // A query is not cut off: "a/b.exe?x=1" yields "b.exe?x=1", which the name check then refuses
  // for its '?'.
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
  // Must follow the decoding: "setup.exe%20" becomes a name ending in a space and is refused.
  if (!text::is_portable_file_name(name)) return fail(manifest_error("file name unsafe"));
  return name;
}

InstallerStart installer_start_kind(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // A dot in first place starts no extension, so ".msi" counts as direct.
  if (dot == std::string_view::npos || dot == 0 || file_name == "..") return InstallerStart::direct;
  return equals_ascii_nocase(file_name.substr(dot + 1), "msi") ? InstallerStart::msiexec : InstallerStart::direct;
}

}  // namespace varnel::update
