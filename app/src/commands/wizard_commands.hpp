#pragma once
// The wizard and machine commands. Each takes the wizard lock for its whole change and answers
// with the snapshot after it.

#include <optional>
#include <string>
#include <vector>

#include "commands/command_spec.hpp"
#include "enumerate/device.hpp"
#include "error/error.hpp"
#include "inject/inject_preset.hpp"
#include "machines/guided_checklist.hpp"
#include "machines/registry.hpp"
#include "state/app_state.hpp"
#include "state/chosen_medium.hpp"
#include "wizard/wizard.hpp"

namespace varnel::app {

// The answer of wizard_guided_update.
struct GuidedReceipt {
  Wizard wizard;
  std::optional<GuidedBranch> branch;
  std::vector<ChecklistItem> checklist;
};
std::string guided_receipt_to_json(const GuidedReceipt& r);

// The identity kept beside the wizard when a medium is chosen.
ChosenMedium chosen_medium_of(const Device& d);

Result<MachinesList> machines_list();
Result<Wizard> wizard_get(AppState& state);
Result<Wizard> wizard_select_model(AppState& state, const std::string& model_id);
Result<Wizard> wizard_select_machine(AppState& state, const std::string& machine_id);
Result<Wizard> wizard_clear_selection(AppState& state);
// Lists the media afresh (list_media) and accepts only a listed and selectable candidate at
// that position; on success the candidate's identity is kept as the chosen medium.
Result<Wizard> wizard_select_media(AppState& state, const DiskEnumeratorFactory& disks, const std::string& position_id);
Result<GuidedReceipt> wizard_guided_update(AppState& state);
Result<Wizard> wizard_complete_guided(AppState& state);
Result<Wizard> wizard_set_inject_preset(AppState& state, const std::optional<InjectPreset>& preset);

}  // namespace varnel::app
