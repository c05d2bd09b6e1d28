#pragma once
// /proc/<pid>/mountinfo, one entry per mount in file order.

#include <string>
#include <string_view>
#include <vector>

namespace varnel::linux_disks {

struct MountEntry {
  std::string device;       // "major:minor"
  std::string mount_point;  // unescaped
  std::string fs_type;
  std::string source;  // unescaped, such as /dev/sdb1
};

// Lines that do not have the mountinfo shape are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Undoes the \ooo escapes the kernel writes for space, tab, newline and backslash.
std::string unescape_mount_field(std::string_view field);

}  // namespace varnel::linux_disks
