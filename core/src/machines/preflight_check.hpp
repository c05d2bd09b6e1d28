#pragma once
// The preflight of a connected board for a chosen machine: identity, software version,
// memory, storage and network, every check evaluated.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "machines/device_probe.hpp"
#include "machines/machine.hpp"

namespace varnel {

struct PreflightCheck {
  std::string_view key;  // "identity", "version", "memory", "storage" or "network"
  std::optional<CoreError> error;
  bool passed = false;

  friend bool operator==(const PreflightCheck&, const PreflightCheck&) = default;
};

struct PreflightReport {
  std::string model;
  std::vector<PreflightCheck> checks;
  bool all_passed = false;
};

// Decimal digits, or "unknown" when absent.
std::string bytes_or_unknown(std::optional<std::uint64_t> n);

PreflightReport preflight_check(const Machine& machine, const DeviceProbe& probe);

}  // namespace varnel
