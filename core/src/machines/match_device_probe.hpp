#pragma once
// Recognising a connected board as a registry machine, a refused one, or neither.

#include <optional>
#include <string>
#include <variant>

#include "error/error.hpp"
#include "machines/device_probe.hpp"

namespace varnel {

struct MatchSupported {
  std::string id;
  friend bool operator==(const MatchSupported&, const MatchSupported&) = default;
};

struct MatchRejected {
  std::string reason_key;            // "reject." + reason
  std::optional<std::string> model;  // the registry or rejected machine it was taken for
  friend bool operator==(const MatchRejected&, const MatchRejected&) = default;
};

struct MatchUnknown {
  friend bool operator==(const MatchUnknown&, const MatchUnknown&) = default;
};

using MatchOutcome = std::variant<MatchSupported, MatchRejected, MatchUnknown>;

MatchOutcome match_device_probe(const DeviceProbe& probe);

// Supported: success. Rejected: RK-MODEL-UNSUPPORTED {reason_key, model when known}.
// Unknown: RK-MODEL-UNKNOWN.
Status match_outcome_error(const MatchOutcome& outcome);

}  // namespace varnel
