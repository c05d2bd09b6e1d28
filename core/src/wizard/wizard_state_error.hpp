#pragma once

#include <string>

#include "error/error.hpp"

namespace varnel {

// RK-WIZARD-STATE with the single param "detail".
CoreError wizard_state_error(std::string detail);

}  // namespace varnel
