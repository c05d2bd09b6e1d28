/*
 * Lists Wi-Fi networks on Linux from one nmcli answer; when that run gives no text, the scan stays
 * empty and so does the merged listing.
 */
#include "wifi/wifi.hpp"

namespace varnel {

WifiNetworks list_wifi_networks(process::ProcessRunner& runner, const std::string& program) {
  NmcliScan scan;
  if (auto text = run_tool_text(
          runner, {program, {"-t", "-f", "IN-USE,SSID", "device", "wifi", "list", "--rescan", "no"}})) {
    scan = parse_nmcli_wifi_list(*text);
  }
  return merge_wifi_networks(scan.current, scan.names);
}

WifiNetworks list_wifi_networks() { return list_wifi_networks(process::system_process_runner(), "nmcli"); }

}  // namespace varnel
