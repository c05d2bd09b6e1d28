/*
 * Holds the platform-neutral part of the Wi-Fi listing: a tool's output becomes text here, the
 * names parsed from it are merged and flagged, and the result can be written as JSON.
 */
#include <algorithm>

#include "json/write.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"
#include "wifi/wifi.hpp"

namespace varnel {

std::string wifi_networks_to_json(const WifiNetworks& w) {
  json::Writer out;
  out.begin_object();
  out.key("current").opt_string(w.current);
  out.key("networks").begin_array();
  for (const WifiNetwork& n : w.networks) {
    out.begin_object();
    out.key("ssid").string(n.ssid);
    out.key("connected").boolean(n.connected);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return std::move(out).take();
}

std::vector<WifiNetwork> build_wifi_entries(const std::vector<std::string>& names,
                                            const std::optional<std::string>& current) {
  std::vector<WifiNetwork> entries;
  entries.reserve(names.size());
  for (const std::string& name : names) entries.push_back({name, current.has_value() && name == *current});
  return entries;
}

WifiNetworks merge_wifi_networks(const std::optional<std::string>& current, const std::vector<std::string>& in_range) {
  std::vector<std::string> names;
  // Going in first makes the connected name win over its repeat in the range list: current "Home"
  // with "Cafe", " Home " and "Cafe" gives Home, Cafe.
  if (current) names.push_back(*current);
  for (const std::string& raw : in_range) {
    std::string name(text::trim(raw));
    if (name.empty()) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return WifiNetworks{current, build_wifi_entries(names, current)};
}

std::optional<std::string> run_tool_text(process::ProcessRunner& runner, const process::Command& cmd) {
  auto r = runner.run_captured(cmd);
  // A failed start and a non-zero exit look the same to the caller, and whatever a failed run
  // printed is dropped.
  if (!r || r->exit_code != 0) return std::nullopt;
  return text::from_utf8_lossy(r->out);
}

}  // namespace varnel
