/*
 * Moves a wizard record from step to step and refuses calls that do not fit its state. Selecting a
 * model leads to the media or the guided step; a medium leads to the download, a verified image to
 * the write, and a finished checklist to the claim. Guards run before changes, so a refused call
 * leaves the record as it was. An active write blocks new selections, and selecting a model or
 * machine discards the verified image, so it cannot be carried over to another model.
 */
#include "wizard/wizard_ops.hpp"

#include <algorithm>

#include "inject/preset_is_empty.hpp"
#include "inject/validate_inject_preset.hpp"
#include "machines/guided_checklist.hpp"

namespace varnel {

namespace {

constexpr std::uint32_t kScriptPathL4tMajor = 36;

std::unexpected<CoreError> refuse(std::string detail) { return fail(wizard_state_error(std::move(detail))); }

// What every new selection clears.
void reset_selection(Wizard& w) {
  w.model_id.reset();
  w.machine_id.reset();
  w.media_position_id.reset();
  w.inject_preset.reset();
  // The flag and the image are cleared together, because the write guards read both and expect
  // them to agree.
  w.image_verified = false;
  w.verified_image.reset();
}

}  // namespace

Status select_model(Wizard& w, std::string_view model_id, const MachineLookup& lookup) {
  if (w.write_active) return refuse("write active");
  const auto entry = lookup(model_id);
  reset_selection(w);
  w.model_id = std::string(model_id);
  w.guided_done = false;
  w.guided_branch.reset();
  // The lookup decides only the next step: a model it does not know is still selected and goes on
  // to the media step.
  w.step = entry && entry->flow.kind == FlowKind::recovery_flash ? WizardStep::guided : WizardStep::media;
  return {};
}

Status select_machine(Wizard& w, std::string_view machine_id) {
  if (w.write_active) return refuse("write active");
  reset_selection(w);
  w.machine_id = std::string(machine_id);
  w.step = WizardStep::model;
  return {};
}

Status clear_selection(Wizard& w) {
  if (w.write_active) return refuse("write active");
  reset_selection(w);
  w.step = WizardStep::model;
  return {};
}

Status select_media(Wizard& w, std::string_view position_id) {
  if (!w.model_id) return refuse("no model selected");
  if (w.write_active) return refuse("write active");
  // An image already verified is kept, as it is tied to the model and not to the medium.
  w.media_position_id = std::string(position_id);
  w.step = WizardStep::download;
  return {};
}

Status mark_image_verified(Wizard& w, const VerifiedImage& image) {
  // A download for a model that is no longer picked verifies nothing and is no failure either,
  // also while the new pick still waits for its medium.
  if (w.model_id && *w.model_id != image.model_id) return {};
  if (!w.media_position_id) return refuse("no media selected");
  if (!w.model_id) return {};
  w.image_verified = true;
  w.verified_image = image;
  w.step = WizardStep::write;
  return {};
}

Status set_inject_preset(Wizard& w, const std::optional<InjectPreset>& preset) {
  if (w.write_active) return refuse("write active");
  if (!preset) {
    w.inject_preset.reset();
    return {};
  }
  if (!w.model_id) return refuse("no model selected");
  // Validation comes first, so an invalid preset leaves the earlier one in place; a valid but
  // empty one removes it, as passing none does.
  if (auto valid = validate_inject_preset(*preset, *w.model_id); !valid) return valid;
  if (preset_is_empty(*preset)) {
    w.inject_preset.reset();
  } else {
    w.inject_preset = *preset;
  }
  return {};
}

Status begin_write(Wizard& w) {
  if (!w.image_verified) return refuse("image not verified (IL-12)");
  if (w.write_active) return refuse("write already active (IL-11)");
  w.write_active = true;
  w.write_phase = WritePhase::awaiting_elevation;
  // Counts from an earlier write would otherwise show until the first progress arrives.
  w.write_bytes = 0;
  w.verify_bytes = 0;
  return {};
}

Status begin_write(Wizard& w, const VerifiedImage& image, std::string_view media_position_id) {
  if (!w.image_verified) return refuse("image not verified (IL-12)");
  if (w.write_active) return refuse("write already active (IL-11)");
  // The image and position passed in must still match the record, which may have changed since the
  // caller read them. An empty optional never equals a value, so a missing model or medium is
  // refused too.
  if (w.model_id != image.model_id || w.media_position_id != media_position_id) return refuse("selection changed");
  if (w.verified_image != image) return refuse("image not verified (IL-12)");
  return begin_write(w);
}

Status record_progress(Wizard& w, WritePhase phase, std::uint64_t count) {
  if (!w.write_active) return refuse("write not active");
  // Counts are totals, each replacing the last: 100 and then 250 leaves 250. Injecting has no
  // counter, so its count is ignored.
  switch (phase) {
    case WritePhase::awaiting_elevation: return refuse("elevation phase takes no progress");
    case WritePhase::writing: w.write_bytes = count; break;
    case WritePhase::verifying: w.verify_bytes = count; break;
    case WritePhase::injecting: break;
  }
  w.write_phase = phase;
  return {};
}

Status guided_update(Wizard& w, const DeviceProbe& probe, const MachineLookup& lookup) {
  if (w.step != WizardStep::guided) return refuse("not in guided step");
  if (!w.model_id) return refuse("no model selected");
  const auto entry = lookup(*w.model_id);
  if (!entry) return refuse("guided model not in registry");

  // This branch wins when both would fit, and it is done at once without a checklist.
  if (probe.pre_flashed && entry->tiers.tier_b) {
    w.guided_branch = GuidedBranch::pre_flashed;
    w.guided_done = true;
  } else if (probe.l4t_major == kScriptPathL4tMajor && entry->tiers.script_path) {
    w.guided_branch = GuidedBranch::script_path;
    const auto items = guided_checklist(*entry, true, probe);
    // Worked out afresh on each probe, so guided_done can fall back to false when an item is no
    // longer done.
    w.guided_done = std::ranges::all_of(items, [](const ChecklistItem& i) { return i.done; });
  } else {
    // Another L4T release, no script path, or no release known.
    w.guided_branch.reset();
    w.guided_done = false;
  }
  return {};
}

Status complete_guided(Wizard& w) {
  if (w.step != WizardStep::guided) return refuse("not in guided step");
  if (!w.guided_done) return refuse("guided checklist incomplete");
  w.step = WizardStep::claim;
  return {};
}

}  // namespace varnel
