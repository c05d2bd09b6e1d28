#pragma once
// log_open, log_export, log_file_path, wifi_networks, update_current_version.

#include <string>

#include "error/error.hpp"
#include "wifi/wifi.hpp"

namespace varnel::app {

Status log_open();
Result<std::string> log_export();
std::string log_file_path();
WifiNetworks wifi_networks();
std::string update_current_version();

}  // namespace varnel::app
