/*
 * Parses nmcli's terse lines by undoing the backslash escapes while splitting, then keeps the
 * lines with exactly two fields and a name.
 */
#include "text/lines.hpp"
#include "text/space.hpp"
#include "wifi/wifi.hpp"

namespace varnel {

namespace {
// Terse fields: separated by ':', with '\:' and '\\' standing for ':' and '\'.
std::vector<std::string> terse_fields(std::string_view line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The character after a backslash is taken literally, so "*:My\:Net" gives "*" and "My:Net"; a
    // lone backslash at the end is kept.
    if (line[i] == '\\' && i + 1 < line.size()) {
      fields.back().push_back(line[++i]);
    } else if (line[i] == ':') {
      fields.emplace_back();
    } else {
      fields.back().push_back(line[i]);
    }
  }
  return fields;
}
}  // namespace

NmcliScan parse_nmcli_wifi_list(std::string_view text) {
  NmcliScan scan;
  for (std::string_view line : text::split_lines(text)) {
    std::vector<std::string> f = terse_fields(line);
    if (f.size() != 2) continue;
    std::string ssid(text::trim(f[1]));
    if (ssid.empty()) continue;
    // Only the first starred line counts, and the copy must come before the move below.
    if (!scan.current && text::trim(f[0]) == "*") scan.current = ssid;
    scan.names.push_back(std::move(ssid));
  }
  return scan;
}

}  // namespace varnel
