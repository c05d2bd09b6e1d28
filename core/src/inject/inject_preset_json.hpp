#pragma once
// JSON forms of the preset. Written: compact, absent parts and texts left out (no null).
// Read: the preset and each part as an object or an array of its fields in order; null, a
// missing member or a position past the end of a shorter array leaves a field absent.

#include <optional>
#include <string>

#include "inject/inject_preset.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

namespace varnel {

// The preset itself must be an object or an array.
json::ReadResult<InjectPreset> read_inject_preset(const json::Value& v);
// A command argument: missing (nullptr) or null means no preset.
json::ReadResult<std::optional<InjectPreset>> read_inject_preset_arg(const json::Value* v);

std::string inject_preset_to_json(const InjectPreset& preset);
void write_inject_preset(json::Writer& w, const InjectPreset& preset);

}  // namespace varnel
