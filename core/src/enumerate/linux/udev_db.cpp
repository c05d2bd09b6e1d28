/*
 * Turns a udev database entry into a map of properties and looks texts up in it, preferring the
 * escaped form of a key to the plain one.
 */
#include "enumerate/linux/udev_db.hpp"

#include "text/hex_digit.hpp"
#include "text/lines.hpp"

namespace varnel::linux_disks {

UdevProperties parse_udev_properties(std::string_view text) {
  UdevProperties props;
  for (std::string_view line : text::split_lines(text)) {
    if (!line.starts_with("E:")) continue;
    line.remove_prefix(2);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    props.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return props;
}

std::string decode_udev_escapes(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Both hex digits must be there, or the backslash is copied as it stands: a\x20b becomes "a
    // b", while a final \x2 stays unchanged.
    if (v[i] == '\\' && i + 3 < v.size() && v[i + 1] == 'x' && text::hex_digit_value(v[i + 2]) >= 0 && text::hex_digit_value(v[i + 3]) >= 0) {
      out.push_back(static_cast<char>(text::hex_digit_value(v[i + 2]) * 16 + text::hex_digit_value(v[i + 3])));
      i += 3;
    } else {
      out.push_back(v[i]);
    }
  }
  return out;
}

std::optional<std::string> udev_text(const UdevProperties& props, std::string_view key) {
  // udev replaces blanks in the plain value with underscores, so the _ENC form is closer to what
  // the device reported.
  if (auto it = props.find(std::string(key) + "_ENC"); it != props.end()) return decode_udev_escapes(it->second);
  if (auto it = props.find(key); it != props.end()) return it->second;
  return std::nullopt;
}

}  // namespace varnel::linux_disks
