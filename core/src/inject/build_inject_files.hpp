#pragma once
// The preset files placed in the boot partition's preset directory.

#include <string_view>
#include <vector>

#include "inject/inject_file.hpp"
#include "inject/inject_preset.hpp"

namespace varnel {

// In order: "identity.json" (always), "network.json", "api_base.txt", "claim.json" (each only
// when its part has something to say). Checks nothing; validate the preset first.
std::vector<InjectFileMsg> build_inject_files(const InjectPreset& preset, std::string_view model_id);

}  // namespace varnel
