/*
 * Derives the script-path steps afresh from a probe and renders them as JSON. No progress is
 * stored: two steps copy probe flags and the third reruns the whole preflight, so a later probe
 * can turn a done step back.
 */
#include "machines/guided_checklist.hpp"

#include "json/write.hpp"
#include "machines/preflight_check.hpp"

namespace varnel {

std::vector<ChecklistItem> guided_checklist(const Machine& machine, bool script_path, const DeviceProbe& probe) {
  if (!script_path) return {};
  return {
      {"flow.step.guideLocalPage", probe.local_page_ok},
      {"flow.step.guideTriggerInstall", probe.install_triggered},
      {"flow.step.guidePreflight", preflight_check(machine, probe).all_passed},
  };
}

namespace {
// Shared by both serialisers, so a lone item and an array element have the same form.
void write_item(json::Writer& w, const ChecklistItem& item) {
  w.begin_object();
  w.key("key").string(item.key);
  w.key("done").boolean(item.done);
  w.end_object();
}
}  // namespace

std::string checklist_item_to_json(const ChecklistItem& item) {
  json::Writer w;
  write_item(w, item);
  return std::move(w).take();
}

std::string checklist_to_json(const std::vector<ChecklistItem>& items) {
  json::Writer w;
  w.begin_array();
  for (const auto& item : items) write_item(w, item);
  w.end_array();
  return std::move(w).take();
}

}  // namespace varnel
