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
// Refused without a medium. An image downloaded for another model than the one selected now
// verifies nothing: the wizard is left as it is (a download that ends after the user picked
// another board must not vouch for that board's image).
Status mark_image_verified(Wizard& w, const VerifiedImage& image);
// No preset clears the stored one; an empty preset is not stored.
Status set_inject_preset(Wizard& w, const std::optional<InjectPreset>& preset);
Status begin_write(Wizard& w);
// begin_write for the selection a write's checks were made on: refused as begin_write is, then
// with "selection changed" when the wizard no longer names that model and medium, and with
// "image not verified (IL-12)" when the verified image is not `image`.
Status begin_write(Wizard& w, const VerifiedImage& image, std::string_view media_position_id);
Status record_progress(Wizard& w, WritePhase phase, std::uint64_t count);
Status guided_update(Wizard& w, const DeviceProbe& probe, const MachineLookup& lookup = find_machine);
Status complete_guided(Wizard& w);

}  // namespace varnel
