/*
 * Builds the lists of supported and refused machines as fresh values and finds entries in them.
 * The two Jetson helpers start from one common base and add their own boot class, size limits and
 * flow, while Raspberry Pi entries are filled in separately. Lookups wrap a new list in a sequence
 * that moves entries out from the front, so a search uses up what it passes and a later search
 * goes on from there. Text fields refer to the constants given here, which live as long as the
 * program.
 */
#include "machines/registry.hpp"

namespace varnel {

namespace {

// Decimal bytes. Every Jetson entry gets this same minimum, even one whose only memory option is
// 16'000'000'000.
constexpr std::uint64_t kJetsonMinRam = 8'000'000'000;
constexpr std::uint64_t kMediaJetsonMinMedia = 59'000'000'000;
constexpr std::uint64_t kRecoveryMinStorage = 128'000'000'000;
constexpr std::uint64_t kPiMinMedia = 29'000'000'000;

// Shared by the three promoted Raspberry Pi 5 entries (43 characters).
constexpr std::string_view kPromotionNote = "0.5.0 promotion ruled by J. Hale 2026-12-01";
constexpr std::string_view kPromotionDate = "2026-12-01";
constexpr std::string_view kPromotionEvidence = "~/workspace/qn-050-1201/EVIDENCE.md";

// Step keys in the order of the flow, shared by the Jetson card entries and every Raspberry Pi
// entry.
std::vector<std::string_view> media_write_steps() {
  return {"step.model", "step.media", "step.download", "step.write", "step.claim"};
}

std::vector<std::string_view> recovery_steps() {
  return {"flow.step.guideLocalPage", "flow.step.guideTriggerInstall", "flow.step.guidePreflight"};
}

// Fields shared by every Jetson entry.
Machine jetson(std::string_view id, std::string_view name_key, std::string_view vendor, std::string_view module_label,
               std::vector<ModuleCode> modules, std::vector<std::uint64_t> ram_options, MachineStatus status,
               std::vector<std::string_view> hints) {
  // The result is not complete: minimum storage, boot class, boot key and flow are left for the
  // two callers to set.
  Machine m;
  m.id = id;
  m.name_key = name_key;
  m.vendor = vendor;
  m.module_label = module_label;
  m.modules = std::move(modules);
  m.ram_options = std::move(ram_options);
  m.min_ram_bytes = kJetsonMinRam;
  m.platform = MachinePlatform::nvidia_jetson;
  m.requires_gigabit = true;
  // Tier A starts off here; media_jetson turns it on afterwards, and recovery_jetson leaves it
  // off.
  m.tiers = Tiers{.tier_a = false, .tier_b = true, .script_path = true};
  m.status = status;
  m.dt_model_hints = std::move(hints);
  return m;
}

Machine media_jetson(std::string_view id, std::string_view name_key, std::string_view vendor,
                     std::string_view module_label, std::vector<ModuleCode> modules,
                     std::vector<std::uint64_t> ram_options, MachineStatus status,
                     std::vector<std::string_view> hints) {
  Machine m = jetson(id, name_key, vendor, module_label, std::move(modules), std::move(ram_options), status,
                     std::move(hints));
  // The machine boots from the card, so the same limit serves as both medium and storage minimum;
  // change the two together.
  m.min_media_bytes = kMediaJetsonMinMedia;
  m.min_storage_bytes = kMediaJetsonMinMedia;
  m.boot_class = BootClass::removable_media;
  m.boot_key = "machines.bootCard";
  m.tiers.tier_a = true;
  // A media write carries no vendor package, hence the empty second field; recovery_jetson fills
  // it.
  m.flow = Flow{FlowKind::media_write, std::nullopt, media_write_steps()};
  return m;
}

Machine recovery_jetson(std::string_view id, std::string_view name_key, std::string_view vendor,
                        std::string_view module_label, std::vector<ModuleCode> modules,
                        std::vector<std::uint64_t> ram_options, MachineStatus status, std::string_view vendor_key,
                        std::vector<std::string_view> hints) {
  Machine m = jetson(id, name_key, vendor, module_label, std::move(modules), std::move(ram_options), status,
                     std::move(hints));
  m.min_storage_bytes = kRecoveryMinStorage;
  m.boot_class = BootClass::internal_nvme_recovery;
  m.boot_key = "machines.bootNvme";
  // The vendor key differs by maker, but the package is marked sha256_pinned for every recovery
  // entry.
  m.flow = Flow{FlowKind::recovery_flash, FlowPackage{vendor_key, PackageValidation::sha256_pinned}, recovery_steps()};
  return m;
}

}  // namespace

Machine pi_machine(std::string_view id, std::string_view name_key, std::string_view module_label, ModuleCode module,
                   std::uint64_t ram_bytes, bool requires_gigabit, std::string_view dt_hint, bool promoted) {
  Machine m;
  m.id = id;
  m.name_key = name_key;
  m.vendor = "Raspberry Pi";
  m.module_label = module_label;
  m.modules = {module};
  m.ram_options = {ram_bytes};
  // The minimum is the board's own memory size, not a shared floor: the 2 GB entry asks for
  // 2'000'000'000 bytes and the 8 GB one for 8'000'000'000.
  m.min_ram_bytes = ram_bytes;
  m.min_storage_bytes = kPiMinMedia;
  m.platform = MachinePlatform::raspberry_pi;
  m.min_media_bytes = kPiMinMedia;
  m.requires_gigabit = requires_gigabit;
  m.boot_class = BootClass::removable_media;
  m.boot_key = "machines.bootCard";
  // `promoted` decides four things that must agree: tier A, the status, the acceptance record and
  // the pending note. A board that is not promoted still keeps tier B and the script path.
  m.tiers = Tiers{.tier_a = promoted, .tier_b = true, .script_path = true};
  m.status = promoted ? MachineStatus::certified : MachineStatus::defined_pending_acceptance;
  m.acceptance = promoted ? Acceptance{std::nullopt, kPromotionDate, kPromotionNote, kPromotionEvidence} : Acceptance{};
  m.flow = Flow{FlowKind::media_write, std::nullopt, media_write_steps()};
  m.dt_model_hints = {dt_hint};
  if (!promoted) m.note_key = "machines.notePiImagePending";
  return m;
}

std::vector<Machine> machine_registry() {
  using enum ModuleCode;
  using enum MachineStatus;
  std::vector<Machine> out;
  // Matches the number of entries pushed below. An extra entry would still work, at the cost of a
  // reallocation.
  out.reserve(9);
  out.push_back(media_jetson("orin-nano-super-devkit", "model.orinNanoSuperDevkit", "NVIDIA", "Jetson Orin Nano 8GB",
                             {orin_nano8}, {8'000'000'000}, certified, {"orin nano developer kit"}));
  out.push_back(recovery_jetson("seeed-recomputer-j3011", "model.seeedRecomputerJ3011", "Seeed",
                                "Jetson Orin Nano 8GB", {orin_nano8}, {8'000'000'000}, certified, "flow.pkg.seeed",
                                {"recomputer j3011"}));
  out.push_back(recovery_jetson("seeed-recomputer-j4012", "model.seeedRecomputerJ4012", "Seeed", "Jetson Orin NX 16GB",
                                {orin_nx16}, {16'000'000'000}, defined_pending_acceptance, "flow.pkg.seeed",
                                {"recomputer j4012", "recomputer j401"}));
  out.push_back(recovery_jetson("advantech-air-020r-s7a1u", "model.advantechAir020", "Advantech",
                                "Jetson Orin Nano 8GB", {orin_nano8}, {8'000'000'000}, defined_pending_acceptance,
                                "flow.pkg.advantech", {"air-020r-s7a1u", "air-020"}));
  // One entry covers two modules and two memory sizes; the shared 8'000'000'000 minimum admits
  // both. It is held in a local so that its note can be set before it moves into the list.
  Machine boxer = recovery_jetson("aaeon-boxer-8653ai", "model.aaeonBoxer8653ai", "AAEON", "Jetson Orin NX 8GB/16GB",
                                  {orin_nx8, orin_nx16}, {8'000'000'000, 16'000'000'000}, defined_pending_acceptance,
                                  "flow.pkg.aaeon", {"boxer-8653ai", "8653ai"});
  boxer.note_key = "machines.noteBoxerPoe";
  out.push_back(std::move(boxer));
  // The three Raspberry Pi 5 entries share one device-tree hint, so the hint alone cannot tell
  // them apart; their id, label and memory size do. Their order here is the order in which
  // next_pi5_machine hands them out.
  out.push_back(pi_machine("raspberry-pi-5-4gb", "model.raspberryPi5_4gb", "Raspberry Pi 5 4GB", pi5, 4'000'000'000,
                           true, "raspberry pi 5", true));
  out.push_back(pi_machine("raspberry-pi-5-2gb", "model.raspberryPi5_2gb", "Raspberry Pi 5 2GB", pi5, 2'000'000'000,
                           true, "raspberry pi 5", true));
  out.push_back(pi_machine("raspberry-pi-5-8gb", "model.raspberryPi5_8gb", "Raspberry Pi 5 8GB", pi5, 8'000'000'000,
                           true, "raspberry pi 5", true));
  out.push_back(pi_machine("raspberry-pi-zero-2w", "model.raspberryPiZero2w", "Raspberry Pi Zero 2 W", pi_zero_2w,
                           512'000'000, false, "raspberry pi zero 2", false));
  return out;
}

std::vector<RejectedMachine> rejected_machines() {
  // Every refused entry has the same module, memory size and reason key, so only the names, hints
  // and low-memory flag are passed in.
  auto entry = [](std::string_view id, std::string_view name_key, std::vector<std::string_view> hints,
                  bool requires_low_ram) {
    return RejectedMachine{id,        name_key, {ModuleCode::orin_nano4}, 4'000'000'000, "reject.memoryBelowFloor",
                           std::move(hints), requires_low_ram};
  };
  std::vector<RejectedMachine> out;
  out.reserve(3);
  out.push_back(entry("seeed-recomputer-j3010", "model.seeedRecomputerJ3010", {"recomputer j3010"}, false));
  out.push_back(entry("advantech-air-020-4gb", "model.advantechAir0204gb", {"air-020r-b7a1u"}, false));
  out.push_back(entry("aaeon-boxer-8621ai-4gb", "model.aaeonBoxer8621ai4gb", {"boxer-8621ai", "8621ai"}, true));
  return out;
}

MachinesList machines_list() { return MachinesList{machine_registry(), rejected_machines()}; }

// Moves the entry out and steps past it, so no entry is given twice and the slot left behind must
// not be read again.
std::optional<Machine> MachineSequence::take() {
  if (next_ >= entries_.size()) return std::nullopt;
  return std::move(entries_[next_++]);
}

// Entries before the match are dropped and the match itself is consumed. After a miss the sequence
// is exhausted, so searching it again for an id that was passed finds nothing.
std::optional<Machine> take_machine_by_id(MachineSequence& entries, std::string_view id) {
  while (auto m = entries.take()) {
    if (m->id == id) return m;
  }
  return std::nullopt;
}

// Called repeatedly on a full registry, it gives the 4 GB, 2 GB and 8 GB boards, then nothing. The
// Zero 2 W passes the platform test but fails the module test.
std::optional<Machine> next_pi5_machine(MachineSequence& entries) {
  while (auto m = entries.take()) {
    if (m->platform != MachinePlatform::raspberry_pi) continue;
    for (ModuleCode c : m->modules)
      if (c == ModuleCode::pi5) return m;
  }
  return std::nullopt;
}

// Each call builds the whole registry anew, so the result belongs to the caller and an earlier
// search has no effect on it.
std::optional<Machine> find_machine(std::string_view id) {
  MachineSequence entries(machine_registry());
  return take_machine_by_id(entries, id);
}

}  // namespace varnel
