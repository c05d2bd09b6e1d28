#pragma once
// The Wi-Fi network names offered for the first-boot preset, the connected network first.
//
// Windows asks netsh twice ("wlan show interfaces" for the connected network, "wlan show
// networks" for the networks in range). The Linux stand-in asks nmcli once in terse mode
// ("-t -f IN-USE,SSID device wifi list --rescan no") and reads both facts from that one answer.
// A program that is missing, cannot be started or exits with a non-zero code gives nothing for
// its pass; the listing itself never fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.hpp"

namespace varnel {

struct WifiNetwork {
  std::string ssid;  // trimmed, never empty
  bool connected = false;
  bool operator==(const WifiNetwork&) const = default;
};

struct WifiNetworks {
  std::optional<std::string> current;
  std::vector<WifiNetwork> networks;  // the current network first, no name twice
  bool operator==(const WifiNetworks&) const = default;
};

// {"current":string or null,"networks":[{"ssid":…,"connected":…},…]}
std::string wifi_networks_to_json(const WifiNetworks& w);

// One entry per name, in order; connected exactly when a current name exists and equals it.
std::vector<WifiNetwork> build_wifi_entries(const std::vector<std::string>& names,
                                            const std::optional<std::string>& current);

// The answer from the connected name and the names in range: the current one first, then each
// name in range trimmed, skipping empty ones and names already listed.
WifiNetworks merge_wifi_networks(const std::optional<std::string>& current, const std::vector<std::string>& in_range);

// netsh "wlan show interfaces": the value of the first "SSID" line with a non-empty value.
std::optional<std::string> netsh_current_network(std::string_view text);
// netsh "wlan show networks": the non-empty values of the lines whose key is "SSID", optionally
// followed by digits and white space ("SSID 2"), in order.
std::vector<std::string> netsh_networks_in_range(std::string_view text);

// nmcli terse "IN-USE,SSID" lines: the connected network (IN-USE "*") and every name in order.
struct NmcliScan {
  std::optional<std::string> current;
  std::vector<std::string> names;
};
NmcliScan parse_nmcli_wifi_list(std::string_view text);

// Runs a listing program: its standard output decoded as UTF-8 (invalid sequences become
// U+FFFD), or nothing when it cannot be started or exits with a code other than 0.
std::optional<std::string> run_tool_text(process::ProcessRunner& runner, const process::Command& cmd);

#ifdef _WIN32
// Runs "netsh" with the three arguments (see run_tool_text).
std::optional<std::string> run_netsh(std::string_view a, std::string_view b, std::string_view c);
#endif

// The listing with the platform's program ("netsh" / "nmcli"); `program` may name another
// program that answers the same arguments (tests).
WifiNetworks list_wifi_networks(process::ProcessRunner& runner, const std::string& program);
WifiNetworks list_wifi_networks();

}  // namespace varnel
