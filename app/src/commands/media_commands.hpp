#pragma once
// media_list (every disk, classified for the chosen model), preflight_fda, open_fda_settings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "commands/command_spec.hpp"
#include "error/error.hpp"
#include "media/media.hpp"
#include "state/app_state.hpp"

namespace varnel::app {

// The minimum medium size for the chosen model: 0 without a catalog or without models; the
// model with exactly that id when the catalog has it; else the first model's.
std::uint64_t minimum_medium_bytes(const std::optional<Catalog>& catalog, const std::optional<std::string>& model_id);

// A fresh enumeration (the working directory as the app-data path) classified against the
// minimum size; the wizard and catalog locks are taken one after the other, never together,
// and neither during the enumeration. The enumeration's error comes back unchanged.
Result<std::vector<MediaCandidate>> list_media(AppState& state, const DiskEnumeratorFactory& disks);

Result<std::vector<MediaCandidate>> media_list(AppState& state, const DiskEnumeratorFactory& disks);
Result<bool> preflight_fda();
Status open_fda_settings();

}  // namespace varnel::app
