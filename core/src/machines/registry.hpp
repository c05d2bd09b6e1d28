#pragma once
// The built-in machine registry: nine supported machines and three refused for their memory.
// Every call builds a fresh copy owned by the caller.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "machines/machine.hpp"

namespace varnel {

std::vector<Machine> machine_registry();
std::vector<RejectedMachine> rejected_machines();
MachinesList machines_list();

// One Raspberry Pi entry: `promoted` machines are certified and open the in-app write.
// The entry refers to the given texts without copying them: pass constants.
Machine pi_machine(std::string_view id, std::string_view name_key, std::string_view module_label, ModuleCode module,
                   std::uint64_t ram_bytes, bool requires_gigabit, std::string_view dt_hint, bool promoted);

// A sequence of entries consumed from the front.
class MachineSequence {
 public:
  explicit MachineSequence(std::vector<Machine> entries) : entries_(std::move(entries)) {}
  // The next entry, or nothing when the sequence has run out.
  std::optional<Machine> take();

 private:
  std::vector<Machine> entries_;
  std::size_t next_ = 0;
};

// Consumes entries until one whose id equals `id` byte for byte.
std::optional<Machine> take_machine_by_id(MachineSequence& entries, std::string_view id);
// Consumes entries until the next Raspberry Pi 5 one.
std::optional<Machine> next_pi5_machine(MachineSequence& entries);
// The registry entry with this id (exact bytes: no case folding, no trimming).
std::optional<Machine> find_machine(std::string_view id);

}  // namespace varnel
