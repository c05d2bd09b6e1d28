#pragma once
// The udev database entry of a block device (/run/udev/data/b<major>:<minor>): its E: properties.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::linux_disks {

using UdevProperties = std::map<std::string, std::string, std::less<>>;

// "E:KEY=value" lines; other lines are skipped.
UdevProperties parse_udev_properties(std::string_view text);

// Undoes udev's \xHH escapes (the *_ENC properties).
std::string decode_udev_escapes(std::string_view value);

// The decoded KEY_ENC property when present, else KEY; nothing when both are missing.
std::optional<std::string> udev_text(const UdevProperties& props, std::string_view key);

}  // namespace varnel::linux_disks
