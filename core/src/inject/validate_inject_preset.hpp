#pragma once
// The rules a preset must meet before it is stored for a write; the first broken rule is
// reported as RK-INJECT-INVALID with its detail.

#include <cstddef>
#include <string_view>

#include "error/error.hpp"
#include "inject/inject_preset.hpp"

namespace varnel {

// The largest preset file the helper accepts, in bytes.
inline constexpr std::size_t kMaxInjectFileBytes = 4096;

Status validate_inject_preset(const InjectPreset& preset, std::string_view model_id);

// True when the text holds a character outside '0' to '9' (false for the empty text).
bool has_non_digit(std::string_view text);

}  // namespace varnel
