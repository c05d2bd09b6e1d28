/*
 * Turns registry records into JSON text by streaming them through a json::Writer in a fixed order.
 * The public functions at the end create the writer, pass it to the helpers and take the finished
 * text out. A helper appends at the writer's current position, so one that writes a member's value
 * must be called right after that member's key. Enum values go through the text functions, whose
 * strings are therefore part of the output format.
 */
#include "machines/machine_json.hpp"

#include "json/write.hpp"

namespace varnel {

std::string_view module_code_text(ModuleCode c) {
  switch (c) {
    case ModuleCode::orin_nano4: return "orin_nano4";
    case ModuleCode::orin_nano8: return "orin_nano8";
    case ModuleCode::orin_nx8: return "orin_nx8";
    case ModuleCode::orin_nx16: return "orin_nx16";
    case ModuleCode::agx_orin: return "agx_orin";
    case ModuleCode::pi5: return "pi5";
    case ModuleCode::pi_zero_2w: return "pi_zero_2w";
    case ModuleCode::unknown: return "unknown";
  }
  // With no default label in the switch, a compiler can warn about an enumerator that is not
  // handled; this return covers a value outside the enumerators.
  return "unknown";
}

std::string_view machine_platform_text(MachinePlatform p) {
  // A two-way choice: a third platform added to the enum would be written as "raspberry_pi" until
  // it gets its own case. The boot class, status and flow kind below work the same way.
  return p == MachinePlatform::nvidia_jetson ? "nvidia_jetson" : "raspberry_pi";
}

std::string_view boot_class_text(BootClass b) {
  return b == BootClass::removable_media ? "removable_media" : "internal_nvme_recovery";
}

std::string_view machine_status_text(MachineStatus s) {
  return s == MachineStatus::certified ? "certified" : "defined_pending_acceptance";
}

std::string_view flow_kind_text(FlowKind k) { return k == FlowKind::media_write ? "media_write" : "recovery_flash"; }

// The argument is ignored because the enum has a single value.
std::string_view package_validation_text(PackageValidation) { return "sha256_pinned"; }

namespace {

// Writes exactly one value in both cases, so the key before it is never left without one.
void write_opt_text(json::Writer& w, const std::optional<std::string_view>& s) {
  if (s) {
    w.string(*s);
  } else {
    w.null();
  }
}

// An empty list gives an empty array, not null.
void write_texts(json::Writer& w, const std::vector<std::string_view>& texts) {
  w.begin_array();
  for (auto t : texts) w.string(t);
  w.end_array();
}

void write_modules(json::Writer& w, const std::vector<ModuleCode>& modules) {
  w.begin_array();
  for (auto c : modules) w.string(module_code_text(c));
  w.end_array();
}

// Each key must be followed by exactly one value, and each begin closed by its end before the
// enclosing one closes. A field added to Machine shows up in the JSON only once it is written here
// too.
void write_machine(json::Writer& w, const Machine& m) {
  w.begin_object();
  w.key("id").string(m.id);
  w.key("name_key").string(m.name_key);
  w.key("vendor").string(m.vendor);
  w.key("module_label").string(m.module_label);
  w.key("modules");
  write_modules(w, m.modules);
  w.key("ram_options").begin_array();
  for (auto r : m.ram_options) w.u64(r);
  w.end_array();
  w.key("min_ram_bytes").u64(m.min_ram_bytes);
  w.key("min_storage_bytes").u64(m.min_storage_bytes);
  w.key("platform").string(machine_platform_text(m.platform));
  w.key("min_media_bytes").opt_u64(m.min_media_bytes);
  w.key("requires_gigabit").boolean(m.requires_gigabit);
  w.key("boot_class").string(boot_class_text(m.boot_class));
  w.key("boot_key").string(m.boot_key);
  w.key("tiers").begin_object();
  w.key("tier_a").boolean(m.tiers.tier_a);
  w.key("tier_b").boolean(m.tiers.tier_b);
  w.key("script_path").boolean(m.tiers.script_path);
  w.end_object();
  w.key("status").string(machine_status_text(m.status));
  w.key("acceptance");
  // Null means that there is no acceptance record; a record whose members are unset still gives an
  // object, with nulls inside.
  if (m.acceptance) {
    const Acceptance& a = *m.acceptance;
    w.begin_object();
    w.key("mem_total_bytes").opt_u64(a.mem_total_bytes);
    w.key("accepted_on");
    write_opt_text(w, a.accepted_on);
    w.key("accepted_by");
    write_opt_text(w, a.accepted_by);
    w.key("evidence");
    write_opt_text(w, a.evidence);
    w.end_object();
  } else {
    w.null();
  }
  w.key("flow").begin_object();
  w.key("kind").string(flow_kind_text(m.flow.kind));
  w.key("package");
  // Chosen by whether the package is set, not by the flow kind.
  if (m.flow.package) {
    w.begin_object();
    w.key("vendor_key").string(m.flow.package->vendor_key);
    w.key("validation").string(package_validation_text(m.flow.package->validation));
    w.end_object();
  } else {
    w.null();
  }
  w.key("step_keys");
  write_texts(w, m.flow.step_keys);
  w.end_object();
  w.key("dt_model_hints");
  write_texts(w, m.dt_model_hints);
  w.key("note_key");
  write_opt_text(w, m.note_key);
  w.end_object();
}

void write_rejected(json::Writer& w, const RejectedMachine& r) {
  w.begin_object();
  w.key("id").string(r.id);
  w.key("name_key").string(r.name_key);
  w.key("modules");
  write_modules(w, r.modules);
  w.key("ram_bytes").u64(r.ram_bytes);
  w.key("reason_key").string(r.reason_key);
  w.key("dt_model_hints");
  write_texts(w, r.dt_model_hints);
  w.key("requires_low_ram").boolean(r.requires_low_ram);
  w.end_object();
}

}  // namespace

std::string machine_to_json(const Machine& m) {
  json::Writer w;
  write_machine(w, m);
  return std::move(w).take();
}

std::string rejected_machine_to_json(const RejectedMachine& r) {
  json::Writer w;
  write_rejected(w, r);
  return std::move(w).take();
}

// Both arrays are written even when empty, so two empty lists give {"supported":[],"rejected":[]}.
std::string machines_list_to_json(const MachinesList& list) {
  json::Writer w;
  w.begin_object();
  w.key("supported").begin_array();
  for (const auto& m : list.supported) write_machine(w, m);
  w.end_array();
  w.key("rejected").begin_array();
  for (const auto& r : list.rejected) write_rejected(w, r);
  w.end_array();
  w.end_object();
  return std::move(w).take();
}

}  // namespace varnel
