#pragma once
// What identifies the disk the user confirmed. Disk numbers move when media are swapped, so a
// write compares the disk now at the chosen position with this record before anything starts.

#include <cstdint>
#include <optional>
#include <string>

#include "enumerate/device.hpp"

namespace varnel::app {

struct ChosenMedium {
  std::string position_id;
  std::string model;
  std::optional<std::string> serial;
  std::optional<std::uint64_t> capacity_bytes;
  MediaBus bus = MediaBus::unknown;

  bool operator==(const ChosenMedium&) const = default;
};

}  // namespace varnel::app
