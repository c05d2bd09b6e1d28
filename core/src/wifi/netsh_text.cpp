#include "text/lines.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"
#include "wifi/wifi.hpp"

namespace varnel {

namespace {

struct KeyValue {
  std::string_view key, value;
};

// Each line split at its first ':' into a trimmed key and value; lines without ':' are left out.
std::vector<KeyValue> key_value_lines(std::string_view text) {
  std::vector<KeyValue> out;
  for (std::string_view line : text::split_lines(text)) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.push_back({text::trim(line.substr(0, colon)), text::trim(line.substr(colon + 1))});
  }
  return out;
}

// "SSID", or "SSID" followed by a rest that, trimmed, holds only ASCII digits and white space.
bool is_network_key(std::string_view key) {
  if (key.size() < 4 || !key.starts_with("SSID")) return false;
  std::string_view rest = text::trim(key.substr(4));
  for (std::size_t i = 0; i < rest.size();) {
    text::Decoded d = text::decode_one(rest, i);
    if (!d.scalar) return false;
    char32_t c = *d.scalar;
    if (!(c >= U'0' && c <= U'9') && !text::is_white_space(c)) return false;
    i += d.len;
  }
  return true;
}

}  // namespace

std::optional<std::string> netsh_current_network(std::string_view text) {
  for (const KeyValue& kv : key_value_lines(text)) {
    if (kv.key == "SSID" && !kv.value.empty()) return std::string(kv.value);
  }
  return std::nullopt;
}

std::vector<std::string> netsh_networks_in_range(std::string_view text) {
  std::vector<std::string> names;
  for (const KeyValue& kv : key_value_lines(text)) {
    if (is_network_key(kv.key) && !kv.value.empty()) names.emplace_back(kv.value);
  }
  return names;
}

}  // namespace varnel
