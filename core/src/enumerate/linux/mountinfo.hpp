#pragma once
// /proc/<pid>/mountinfo, one entry per mount in file order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::linux_disks {

struct MountEntry {
  std::string device;       // "major:minor"
  std::string mount_point;  // unescaped
  std::string fs_type;
  std::string source;  // unescaped, such as /dev/sdb1; any text the mounter chose
  std::uint64_t mount_id = 0;
  std::string super_options;  // unescaped, such as rw,user_id=1000,group_id=1000
};

// FUSE ("fuse", "fuse.<subtype>", "fuseblk", ...): the mounting process, which may be any user,
// chooses the source text and the owners and modes the file system reports.
bool is_fuse(std::string_view fs_type);

// The number after "user_id=" in a FUSE mount's super options: the user who mounted it.
std::optional<std::uint32_t> fuse_owner(const MountEntry& m);

// The mount whose mount point holds the path (by their texts), the deepest one, and of those at
// one point the last listed (the one on top); none when no mount point holds it.
const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, std::string_view path);

// A device number as mountinfo writes it: "major:minor".
std::string device_number_text(unsigned int major_number, unsigned int minor_number);

// Lines that do not have the mountinfo shape are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Undoes the \ooo escapes the kernel writes for space, tab, newline and backslash.
std::string unescape_mount_field(std::string_view field);

}  // namespace varnel::linux_disks
