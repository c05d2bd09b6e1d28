#pragma once
// The facts reported about a connected board.

#include <cstdint>
#include <optional>
#include <string>

namespace varnel {

struct DeviceProbe {
  std::optional<std::uint64_t> mem_total_bytes;
  std::optional<std::uint64_t> storage_bytes;
  std::optional<std::string> dt_model;     // device-tree model text
  std::optional<std::string> module_text;  // description of the compute module
  std::optional<std::uint32_t> l4t_major;
  std::optional<bool> gigabit_link;
  std::optional<bool> link_up;
  bool local_page_ok = false;
  bool pre_flashed = false;
  bool install_triggered = false;

  friend bool operator==(const DeviceProbe&, const DeviceProbe&) = default;
};

}  // namespace varnel
