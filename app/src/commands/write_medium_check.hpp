#pragma once
// The medium a write may erase must be the very disk the user confirmed: model, serial, capacity
// and bus as kept when it was selected. Disk numbers move when media are swapped.

#include <optional>
#include <string>

#include "enumerate/device.hpp"
#include "error/error.hpp"
#include "state/chosen_medium.hpp"

namespace varnel::app {

// "(model,serial,capacity,bus)" of a chosen medium or a disk, for the mismatch detail.
std::string identity_text(const ChosenMedium& m);
std::string identity_text(const Device& d);

// RK-HELPER-MISMATCH {detail} when the disk is not the chosen one (or no identity was kept).
Status check_chosen_identity(const std::optional<ChosenMedium>& chosen, const Device& found);

}  // namespace varnel::app
