#pragma once

#include <string_view>

#include "machines/machine.hpp"

namespace varnel {

// The compute-module family a board or module text names, `unknown` when none.
ModuleCode module_family(std::string_view text);

}  // namespace varnel
