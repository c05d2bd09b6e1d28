#pragma once
// The wizard's operations. Each checks its guards in order before changing anything, so a
// refused operation leaves the wizard exactly as it was. They take no locks, start no work
// and touch no files; the caller holds the wizard lock around each one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "inject/inject_preset.hpp"
#include "machines/device_probe.hpp"
#include "machines/machine.hpp"
#include "machines/registry.hpp"
#include "wizard/wizard.hpp"
#include "wizard/wizard_state_error.hpp"

namespace varnel {

// How the wizard finds a machine by id: by default in a fresh registry (find_machine).
using MachineLookup = std::function<std::optional<Machine>(std::string_view id)>;

Status select_model(Wizard& w, std::string_view model_id, const MachineLookup& lookup = find_machine);
Status select_machine(Wizard& w, std::string_view machine_id);
Status clear_selection(Wizard& w);
Status select_media(Wizard& w, std::string_view position_id);
Status mark_image_verified(Wizard& w);
// No preset clears the stored one; an empty preset is not stored.
Status set_inject_preset(Wizard& w, const std::optional<InjectPreset>& preset);
Status begin_write(Wizard& w);
Status record_progress(Wizard& w, WritePhase phase, std::uint64_t count);
Status guided_update(Wizard& w, const DeviceProbe& probe, const MachineLookup& lookup = find_machine);
Status complete_guided(Wizard& w);

}  // namespace varnel
