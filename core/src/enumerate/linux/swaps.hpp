#pragma once
// /proc/swaps: the active swap areas.

#include <string>
#include <string_view>
#include <vector>

namespace varnel::linux_disks {

// The file name of each active swap area (a device node or a swap file), unescaped, in file
// order. The heading line and lines without fields are skipped.
std::vector<std::string> parse_swaps(std::string_view text);

}  // namespace varnel::linux_disks
