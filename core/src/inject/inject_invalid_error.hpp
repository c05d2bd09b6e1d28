#pragma once

#include <string>

#include "error/error.hpp"

namespace varnel {

// RK-INJECT-INVALID with the single param "detail".
CoreError inject_invalid_error(std::string detail);

}  // namespace varnel
