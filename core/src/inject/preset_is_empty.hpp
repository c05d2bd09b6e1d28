#pragma once

#include "inject/inject_preset.hpp"

namespace varnel {

// True when every text of every present part, and api_base, is blank.
bool preset_is_empty(const InjectPreset& preset);

}  // namespace varnel
