/*
 * Answers Wi-Fi listings and the version text; both listing overloads go through logged, so each
 * call leaves one wifi.listed record.
 */
#include "commands/log_wifi_version_commands.hpp"
#include "config/app_config.hpp"
#include "log/log.hpp"

namespace varnel::app {

namespace {
// Takes the list by value and returns it unchanged after logging.
WifiNetworks logged(WifiNetworks w) {
  log_event("write", "wifi.listed",
            {{"count", std::to_string(w.networks.size())}, {"has_current", w.current ? "true" : "false"}});
  return w;
}
}  // namespace

WifiNetworks wifi_networks() { return logged(list_wifi_networks()); }

WifiNetworks wifi_networks(process::ProcessRunner& runner, const std::string& program) {
  return logged(list_wifi_networks(runner, program));
}

std::string update_current_version() { return std::string(kVersionText); }

}  // namespace varnel::app
