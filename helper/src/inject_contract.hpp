#pragma once
// The preset files the helper accepts for the boot partition: 1 to 4 files out of the four
// known names, none repeated, each at most 4096 bytes of UTF-8.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "inject/inject_file.hpp"
#include "inject/validate_inject_preset.hpp"

namespace varnel::helper {

inline constexpr std::size_t kInjectMaxFiles = 4;

// RK-INJECT-INVALID with the first broken rule as "detail".
Status check_inject_contract(const std::vector<InjectFileMsg>& files);

}  // namespace varnel::helper
