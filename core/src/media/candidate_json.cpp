/*
 * Turns a classified disk into one JSON object, with the refusal reasons written as fixed names.
 */
#include "json/write.hpp"
#include "media/media.hpp"

namespace varnel {

namespace {
// Indexed by the enum's number, so the order must follow RefusalReason: too_small is 7 and picks
// the eighth name.
constexpr std::string_view kReasonNames[] = {"system_disk",   "internal_bus",     "unknown_bus", "not_whole",
                                             "hosts_app_data", "not_removable", "capacity_unknown", "too_small"};
}  // namespace

std::string_view serialize_refusal_reason(RefusalReason r) { return kReasonNames[static_cast<int>(r)]; }

std::string media_candidate_to_json(const MediaCandidate& c) {
  json::Writer w;
  w.begin_object();
  // The device is already JSON text; writing it as a string would quote it.
  w.key("device").raw(device_to_json(c.device));
  w.key("listed").boolean(c.listed);
  w.key("selectable").boolean(c.selectable);
  w.key("reasons").begin_array();
  for (auto r : c.reasons) w.string(serialize_refusal_reason(r));
  w.end_array();
  w.key("high_risk").boolean(c.high_risk);
  w.key("fingerprint_summary").opt_string(c.fingerprint_summary);
  w.end_object();
  return std::move(w).take();
}

}  // namespace varnel
