#pragma once
// The checklist of the guided flow's script-path branch.

#include <string>
#include <string_view>
#include <vector>

#include "machines/device_probe.hpp"
#include "machines/machine.hpp"

namespace varnel {

struct ChecklistItem {
  std::string_view key;  // i18n key of the step
  bool done = false;

  friend bool operator==(const ChecklistItem&, const ChecklistItem&) = default;
};

// Empty unless `script_path`; then the local page, the install trigger and the preflight.
std::vector<ChecklistItem> guided_checklist(const Machine& machine, bool script_path, const DeviceProbe& probe);

// {"key":...,"done":...}
std::string checklist_item_to_json(const ChecklistItem& item);
// A JSON array of items.
std::string checklist_to_json(const std::vector<ChecklistItem>& items);

}  // namespace varnel
