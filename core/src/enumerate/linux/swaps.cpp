#include "enumerate/linux/swaps.hpp"

#include "enumerate/linux/mountinfo.hpp"
#include "text/lines.hpp"

namespace varnel::linux_disks {

std::vector<std::string> parse_swaps(std::string_view text) {
  std::vector<std::string> out;
  bool heading = true;
  for (std::string_view line : text::split_lines(text)) {
    if (heading) {
      heading = false;
      if (line.starts_with("Filename")) continue;
    }
    // The kernel escapes blanks and backslashes in the name, so it ends at the first blank.
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    std::size_t end = line.find_first_of(" \t", start);
    out.push_back(unescape_mount_field(line.substr(start, end == std::string_view::npos ? end : end - start)));
  }
  return out;
}

}  // namespace varnel::linux_disks
