/*
 * Parses the kernel's mountinfo text into entries and answers questions about them: which mount
 * holds a path, whether it is FUSE, and which user owns it. Lines that do not fit the format are
 * skipped without an error, so a caller sees only the mounts that could be read.
 */
#include "enumerate/linux/mountinfo.hpp"

#include <charconv>

#include "text/lines.hpp"

namespace varnel::linux_disks {

namespace {
// The pieces are views into the line, so the text must outlive them.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}
bool is_octal(char c) { return c >= '0' && c <= '7'; }
}  // namespace

std::string unescape_mount_field(std::string_view f) {
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '\\' && i + 3 < f.size() && is_octal(f[i + 1]) && is_octal(f[i + 2]) && is_octal(f[i + 3])) {
      // Mountinfo writes a blank in a path as \040: 0 * 64 + 4 * 8 + 0 = 32, the space. This has
      // to happen after the split, or such a path would break into two fields.
      out.push_back(static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(f[i]);
    }
  }
  return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> entries;
  for (std::string_view line : text::split_lines(text)) {
    auto f = split_fields(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    if (f.size() < 6) continue;
    // The number of optional fields varies, so the type is found from the "-" after them. In "36
    // 25 8:1 / /mnt rw shared:5 - ext4 /dev/sda1 rw" dash is 7, the type field 8 and the source
    // field 9. Starting at 6 keeps a "-" among the fixed fields from matching.
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 2 >= f.size()) continue;
    std::uint64_t id = 0;
    auto [end, ec] = std::from_chars(f[0].data(), f[0].data() + f[0].size(), id);
    // from_chars stops at the first non-digit and still reports success, so the end must match
    // too; "36x" drops the line.
    if (ec != std::errc{} || end != f[0].data() + f[0].size()) continue;
    entries.push_back(MountEntry{std::string(f[2]), unescape_mount_field(f[4]), std::string(f[dash + 1]),
                                 unescape_mount_field(f[dash + 2]), id,
                                 dash + 3 < f.size() ? unescape_mount_field(f[dash + 3]) : std::string()});
  }
  return entries;
}

namespace {
bool is_under(std::string_view path, std::string_view mount_point) {
  // The root needs its own case: "/a" without its leading "/" leaves "a", which fails the slash
  // test below. That test keeps "/mnt2" from counting as under "/mnt".
  if (mount_point == "/") return path.starts_with("/");
  return path == mount_point || (path.starts_with(mount_point) && path.substr(mount_point.size()).starts_with("/"));
}
}  // namespace

// The result points into `mounts` and is valid only while that vector is unchanged; it is null
// when no mount point covers the path, as with a relative one.
const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, std::string_view path) {
  const MountEntry* best = nullptr;
  for (const MountEntry& m : mounts) {
    // The longest mount point wins. On equal length >= takes the later entry, since a mount made
    // over the same point hides the earlier one.
    if (is_under(path, m.mount_point) && (!best || m.mount_point.size() >= best->mount_point.size())) best = &m;
  }
  return best;
}

std::string device_number_text(unsigned int major_number, unsigned int minor_number) {
  return std::to_string(major_number) + ":" + std::to_string(minor_number);
}

bool is_fuse(std::string_view fs_type) {
  return fs_type == "fuse" || fs_type == "fuseblk" || fs_type.starts_with("fuse.") || fs_type.starts_with("fuseblk.");
}

// Walks the comma-separated super options: "rw,user_id=1000,group_id=1000" gives 1000. The first
// user_id decides, and if its value is not a whole 32-bit number the answer is nothing.
std::optional<std::uint32_t> fuse_owner(const MountEntry& m) {
  if (!is_fuse(m.fs_type)) return std::nullopt;
  std::string_view opts = m.super_options;
  while (!opts.empty()) {
    std::size_t comma = opts.find(',');
    // With no comma left, npos makes substr take the whole remainder, so the last option is
    // checked before the loop ends.
    std::string_view opt = opts.substr(0, comma);
    if (opt.starts_with("user_id=")) {
      std::string_view v = opt.substr(8);
      std::uint32_t uid = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), uid);
      if (ec == std::errc{} && end == v.data() + v.size() && !v.empty()) return uid;
      return std::nullopt;
    }
    if (comma == std::string_view::npos) break;
    opts.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

}  // namespace varnel::linux_disks
