#pragma once
// The records of the built-in machine registry. Every text is a constant of the program;
// an entry owns only its lists.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace varnel {

enum class ModuleCode : std::uint8_t { orin_nano4, orin_nano8, orin_nx8, orin_nx16, agx_orin, pi5, pi_zero_2w, unknown };
enum class MachinePlatform : std::uint8_t { nvidia_jetson, raspberry_pi };
enum class BootClass : std::uint8_t { removable_media, internal_nvme_recovery };
enum class MachineStatus : std::uint8_t { certified, defined_pending_acceptance };
enum class FlowKind : std::uint8_t { media_write, recovery_flash };
enum class PackageValidation : std::uint8_t { sha256_pinned };

struct Tiers {
  bool tier_a = false;       // set up in this application by writing a medium
  bool tier_b = false;       // may be delivered pre-flashed
  bool script_path = false;  // may be set up by the script path

  friend bool operator==(const Tiers&, const Tiers&) = default;
};

struct Acceptance {
  std::optional<std::uint64_t> mem_total_bytes;
  std::optional<std::string_view> accepted_on;
  std::optional<std::string_view> accepted_by;
  std::optional<std::string_view> evidence;

  friend bool operator==(const Acceptance&, const Acceptance&) = default;
};

struct FlowPackage {
  std::string_view vendor_key;
  PackageValidation validation = PackageValidation::sha256_pinned;

  friend bool operator==(const FlowPackage&, const FlowPackage&) = default;
};

struct Flow {
  FlowKind kind = FlowKind::media_write;
  std::optional<FlowPackage> package;  // present exactly for recovery flows
  std::vector<std::string_view> step_keys;

  friend bool operator==(const Flow&, const Flow&) = default;
};

struct Machine {
  std::string_view id;
  std::string_view name_key;
  std::string_view vendor;
  std::string_view module_label;
  std::vector<ModuleCode> modules;
  std::vector<std::uint64_t> ram_options;
  std::uint64_t min_ram_bytes = 0;
  std::uint64_t min_storage_bytes = 0;
  MachinePlatform platform = MachinePlatform::nvidia_jetson;
  std::optional<std::uint64_t> min_media_bytes;  // replaces min_storage_bytes in the storage check
  bool requires_gigabit = false;
  BootClass boot_class = BootClass::removable_media;
  std::string_view boot_key;
  Tiers tiers;
  MachineStatus status = MachineStatus::certified;
  std::optional<Acceptance> acceptance;
  Flow flow;
  std::vector<std::string_view> dt_model_hints;  // lower-case fragments of the device-tree model
  std::optional<std::string_view> note_key;

  friend bool operator==(const Machine&, const Machine&) = default;
};

struct RejectedMachine {
  std::string_view id;
  std::string_view name_key;
  std::vector<ModuleCode> modules;
  std::uint64_t ram_bytes = 0;
  std::string_view reason_key;
  std::vector<std::string_view> dt_model_hints;
  bool requires_low_ram = false;  // a hint match alone does not refuse the board

  friend bool operator==(const RejectedMachine&, const RejectedMachine&) = default;
};

struct MachinesList {
  std::vector<Machine> supported;
  std::vector<RejectedMachine> rejected;

  friend bool operator==(const MachinesList&, const MachinesList&) = default;
};

}  // namespace varnel
