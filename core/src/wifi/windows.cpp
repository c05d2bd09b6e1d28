/*
 * Combines two separate netsh runs into one Wi-Fi listing; each answer has its own parser, and the
 * results meet only in the merge.
 */
#include "wifi/wifi.hpp"

namespace varnel {

namespace {
std::optional<std::string> netsh(process::ProcessRunner& runner, const std::string& program, std::string_view a,
                                 std::string_view b, std::string_view c) {
  return run_tool_text(runner, {program, {std::string(a), std::string(b), std::string(c)}});
}
}  // namespace

std::optional<std::string> run_netsh(std::string_view a, std::string_view b, std::string_view c) {
  return netsh(process::system_process_runner(), "netsh", a, b, c);
}

WifiNetworks list_wifi_networks(process::ProcessRunner& runner, const std::string& program) {
  std::optional<std::string> current;
  // Either pass may fail alone: without this one no entry is marked connected, and without the
  // next the list holds at most the connected network.
  if (auto text = netsh(runner, program, "wlan", "show", "interfaces")) current = netsh_current_network(*text);
  std::vector<std::string> in_range;
  if (auto text = netsh(runner, program, "wlan", "show", "networks")) in_range = netsh_networks_in_range(*text);
  return merge_wifi_networks(current, in_range);
}

WifiNetworks list_wifi_networks() { return list_wifi_networks(process::system_process_runner(), "netsh"); }

}  // namespace varnel
