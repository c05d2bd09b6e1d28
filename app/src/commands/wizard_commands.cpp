/*
 * Changes the wizard under its mutex and answers with a copy made before the lock is released. The
 * selection, inject and completion commands pass an operation to with_wizard, which stops at a
 * refusal and otherwise clears a stale medium, runs the follow-up and copies the wizard.
 * wizard_guided_update locks for itself because its answer also carries a branch and a checklist.
 * Choosing a machine or a medium does its lookup before that lock is taken.
 */
#include "commands/wizard_commands.hpp"

#include <mutex>

#include "commands/media_commands.hpp"
#include "json/write.hpp"
#include "log/log.hpp"
#include "machines/device_probe.hpp"
#include "wizard/wizard_json.hpp"
#include "wizard/wizard_ops.hpp"

namespace varnel::app {

namespace {

// The medium's identity goes whenever the wizard no longer names a medium.
void drop_stale_medium(WizardCell& cell) {
  if (!cell.wizard.media_position_id) cell.chosen_medium.reset();
}

// The shared frame: lock, one operation, on success `after` (log record, kept identity) with
// the lock still held, then the snapshot. A refused operation changes nothing.
template <class Op, class After>
Result<Wizard> with_wizard(AppState& state, Op op, After after) {
  WizardCell& cell = *state.wizard;
  std::lock_guard lock(cell.mutex);
  Status s = op(cell.wizard);
  if (!s) return fail(std::move(s.error()));
  // Comes before the follow-up, so that a new identity can be stored last; a selection that loses
  // its medium loses the identity in the same locked change.
  drop_stale_medium(cell);
  after(cell);
  return cell.wizard;
}

template <class Op>
Result<Wizard> with_wizard(AppState& state, Op op) {
  return with_wizard(state, op, [](WizardCell&) {});
}

}  // namespace

std::string guided_receipt_to_json(const GuidedReceipt& r) {
  json::Writer w;
  w.begin_object();
  w.key("wizard").raw(wizard_to_json(r.wizard));
  w.key("branch");
  if (r.branch) {
    w.string(guided_branch_text(*r.branch));
  } else {
    w.null();
  }
  w.key("checklist").raw(checklist_to_json(r.checklist));
  w.end_object();
  return std::move(w).take();
}

// These are the fields check_chosen_identity compares before a write; keep the two in step.
ChosenMedium chosen_medium_of(const Device& d) {
  return ChosenMedium{d.position_id, d.model, d.serial, d.capacity_bytes, d.bus};
}

Result<MachinesList> machines_list() { return MachinesList{machine_registry(), rejected_machines()}; }

Result<Wizard> wizard_get(AppState& state) {
  std::lock_guard lock(state.wizard->mutex);
  return state.wizard->wizard;
}

Result<Wizard> wizard_select_model(AppState& state, const std::string& model_id) {
  return with_wizard(
      state, [&](Wizard& w) { return select_model(w, model_id); },
      [&](WizardCell&) { log_event("model", "model.selected", {{"model", model_id}}); });
}

Result<Wizard> wizard_select_machine(AppState& state, const std::string& machine_id) {
  std::optional<Machine> entry = find_machine(machine_id);
  if (!entry) return fail(CoreError::make("RK-MODEL-UNKNOWN"));
  // Machines with a media_write flow are refused here, before the wizard is touched; an unknown id
  // has already failed with RK-MODEL-UNKNOWN.
  if (entry->flow.kind == FlowKind::media_write) return fail(CoreError::make("RK-MODEL-TIER").with_param("model", std::string(entry->id)));
  return with_wizard(state, [&](Wizard& w) { return select_machine(w, machine_id); });
}

Result<Wizard> wizard_clear_selection(AppState& state) {
  return with_wizard(state, [](Wizard& w) { return clear_selection(w); });
}

Result<Wizard> wizard_select_media(AppState& state, const DiskEnumeratorFactory& disks, const std::string& position_id) {
  // Runs before with_wizard takes the wizard lock, so this function does not hold it during the
  // enumeration.
  Result<std::vector<MediaCandidate>> media = list_media(state, disks);
  if (!media) return fail(std::move(media.error()));
  // Points into media, which stays alive and unchanged until the follow-up has copied the
  // identity.
  const MediaCandidate* chosen = nullptr;
  for (const MediaCandidate& c : *media) {
    if (c.device.position_id == position_id && c.listed && c.selectable) {
      chosen = &c;
      break;
    }
  }
  if (chosen == nullptr) return fail("RK-WIZARD-STATE", "media not selectable");
  return with_wizard(
      state, [&](Wizard& w) { return select_media(w, position_id); },
      [&](WizardCell& cell) {
        // Stored only after select_media succeeded and under the same lock, so position and
        // identity change together; write_execute later compares both with the disk it finds.
        cell.chosen_medium = chosen_medium_of(chosen->device);
        log_event("media", "media.selected", {{"position_id", position_id}});
      });
}

Result<GuidedReceipt> wizard_guided_update(AppState& state) {
  // No argument reports anything about the box: every fact absent, every flag false.
  const DeviceProbe probe{};
  WizardCell& cell = *state.wizard;
  std::lock_guard lock(cell.mutex);
  if (Status s = guided_update(cell.wizard, probe); !s) return fail(std::move(s.error()));
  GuidedReceipt receipt{cell.wizard, cell.wizard.guided_branch, {}};
  if (receipt.branch) {
    // The dereference relies on guided_update leaving a model id whenever a branch is set; an id
    // that find_machine does not know gives an empty checklist.
    if (std::optional<Machine> entry = find_machine(*cell.wizard.model_id)) {
      receipt.checklist = guided_checklist(*entry, *receipt.branch == GuidedBranch::script_path, probe);
    }
  }
  return receipt;
}

Result<Wizard> wizard_complete_guided(AppState& state) {
  return with_wizard(
      state, [](Wizard& w) { return complete_guided(w); },
      [](WizardCell&) { log_event("claim", "claim.enter", {{"via", "guided"}}); });
}

// write_execute builds inject files only if the wizard holds a preset when the write is requested.
Result<Wizard> wizard_set_inject_preset(AppState& state, const std::optional<InjectPreset>& preset) {
  return with_wizard(state, [&](Wizard& w) { return set_inject_preset(w, preset); });
}

}  // namespace varnel::app
