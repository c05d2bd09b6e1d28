/*
 * Turns the wizard state into its JSON snapshot, with enumerations written as fixed lower-case
 * texts. Absent optional values become null instead of losing their key, so the set of top-level
 * members does not change. The verified image itself is not written; only its flag shows.
 */
#include "wizard/wizard_json.hpp"

#include "inject/inject_preset_json.hpp"
#include "json/write.hpp"

namespace varnel {

std::string_view wizard_step_text(WizardStep s) {
  switch (s) {
    case WizardStep::model: return "model";
    case WizardStep::media: return "media";
    case WizardStep::download: return "download";
    case WizardStep::write: return "write";
    case WizardStep::guided: return "guided";
    case WizardStep::claim: return "claim";
  }
  // Reached only by a value outside the enumeration. As the switch has no default label, a
  // compiler can still warn when a new step lacks a case.
  return "model";
}

std::string_view write_phase_text(WritePhase p) {
  switch (p) {
    case WritePhase::awaiting_elevation: return "awaiting_elevation";
    case WritePhase::writing: return "writing";
    case WritePhase::verifying: return "verifying";
    case WritePhase::injecting: return "injecting";
  }
  // A value outside the enumeration reads as "writing", not as the first phase.
  return "writing";
}

std::string_view guided_branch_text(GuidedBranch b) {
  // Whatever is not pre_flashed reads as "script_path", so a third branch would need its own case
  // here.
  return b == GuidedBranch::pre_flashed ? "pre_flashed" : "script_path";
}

namespace {
// An optional enumeration as its text, or null.
template <class E>
void write_opt_enum(json::Writer& out, const std::optional<E>& value, std::string_view (*text)(E)) {
  if (value) {
    out.string(text(*value));
  } else {
    out.null();
  }
}
}  // namespace

std::string wizard_to_json(const Wizard& w) {
  json::Writer out;
  out.begin_object();
  out.key("step").string(wizard_step_text(w.step));
  out.key("model_id").opt_string(w.model_id);
  out.key("machine_id").opt_string(w.machine_id);
  out.key("media_position_id").opt_string(w.media_position_id);
  out.key("image_verified").boolean(w.image_verified);
  out.key("write_active").boolean(w.write_active);
  out.key("write_done").boolean(w.write_done);
  // The key and its value are written by separate calls here, and exactly one value must follow
  // before the next key.
  out.key("write_phase");
  write_opt_enum(out, w.write_phase, write_phase_text);
  out.key("write_bytes").u64(w.write_bytes);
  out.key("verify_bytes").u64(w.verify_bytes);
  out.key("guided_branch");
  write_opt_enum(out, w.guided_branch, guided_branch_text);
  out.key("guided_done").boolean(w.guided_done);
  out.key("firmware_branch_rounds").u64(w.firmware_branch_rounds);
  out.key("inject_preset");
  if (w.inject_preset) {
    write_inject_preset(out, *w.inject_preset);
  } else {
    out.null();
  }
  out.end_object();
  return std::move(out).take();
}

}  // namespace varnel
