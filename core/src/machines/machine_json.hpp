#pragma once
// JSON forms of the registry records: compact, keys in declaration order, every key written,
// absent values as null. The registry is never read back, so there are no readers.

#include <string>
#include <string_view>

#include "machines/machine.hpp"

namespace varnel {

std::string_view module_code_text(ModuleCode c);
std::string_view machine_platform_text(MachinePlatform p);
std::string_view boot_class_text(BootClass b);
std::string_view machine_status_text(MachineStatus s);
std::string_view flow_kind_text(FlowKind k);
std::string_view package_validation_text(PackageValidation v);

std::string machine_to_json(const Machine& m);
std::string rejected_machine_to_json(const RejectedMachine& r);
std::string machines_list_to_json(const MachinesList& list);

}  // namespace varnel
