#pragma once
// The medium a write may erase: the candidate of a fresh media list at the chosen position, when
// it is listed and selectable and is the very disk the user confirmed (model, serial, capacity
// and bus as kept when it was selected). Disk numbers move when media are swapped.

#include <optional>
#include <string>
#include <vector>

#include "commands/command_spec.hpp"
#include "error/error.hpp"
#include "media/media.hpp"
#include "state/app_state.hpp"
#include "state/chosen_medium.hpp"

namespace varnel::app {

// The disks of the machine now, classified against the chosen model's minimum medium size
// (that of the first catalog model when the chosen one is absent; 0 without a catalog).
Result<std::vector<MediaCandidate>> list_media_with(AppState& state, const DiskEnumeratorFactory& disks);

// "(model,serial,capacity,bus)" of a chosen medium or a disk, for the mismatch detail.
std::string identity_text(const ChosenMedium& m);
std::string identity_text(const Device& d);

// RK-HELPER-MISMATCH {detail} when the disk is not the chosen one (or no identity was kept).
Status check_chosen_identity(const std::optional<ChosenMedium>& chosen, const Device& found);

}  // namespace varnel::app
