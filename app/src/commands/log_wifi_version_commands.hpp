#pragma once
// log_open, log_export, log_file_path, wifi_networks, update_current_version.

#include <string>
#include <string_view>

#include "error/error.hpp"
#include "process/process.hpp"
#include "wifi/wifi.hpp"

namespace varnel::app {

// "varnel-log-" + the time stamp without ':' and '-' + ".log".
std::string exported_log_name(std::string_view timestamp);

Status log_open();
Result<std::string> log_export();
std::string log_file_path();
WifiNetworks wifi_networks();
// The same body with the listing program as a parameter.
WifiNetworks wifi_networks(process::ProcessRunner& runner, const std::string& program);
std::string update_current_version();

}  // namespace varnel::app
