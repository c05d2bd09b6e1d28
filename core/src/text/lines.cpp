/*
 * Cuts a text at its line feeds into views, not copies, so the text must outlive the result.
 */
#include "text/lines.hpp"

namespace varnel::text {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, nl);
    // Only one carriage return goes: "a\r\r\n" gives "a\r".
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace varnel::text
