#pragma once

#include "error/error.hpp"
#include "machines/machine.hpp"

namespace varnel {

// A machine may be written to a medium by this application only with tier A and a
// media-write flow; otherwise RK-MODEL-TIER {model}.
Status check_write_tier(const Machine& machine);

}  // namespace varnel
