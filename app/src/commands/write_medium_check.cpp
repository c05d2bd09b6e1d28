/*
 * Decides whether the disk found now is the one kept at selection. Position is compared first,
 * then model, serial, capacity and bus, and one shared text form shows both sides in the mismatch
 * detail.
 */
#include "commands/write_medium_check.hpp"

namespace varnel::app {

namespace {

std::string identity(const std::string& model, const std::optional<std::string>& serial,
                     const std::optional<std::uint64_t>& capacity, MediaBus bus) {
  // A disk X with neither serial nor capacity starts as "(X,none,unknown," and ends with the bus
  // text.
  return "(" + model + "," + serial.value_or("none") + "," + (capacity ? std::to_string(*capacity) : "unknown") + "," +
         std::string(serialize_media_bus(bus)) + ")";
}

}  // namespace

std::string identity_text(const ChosenMedium& m) { return identity(m.model, m.serial, m.capacity_bytes, m.bus); }
std::string identity_text(const Device& d) { return identity(d.model, d.serial, d.capacity_bytes, d.bus); }

Status check_chosen_identity(const std::optional<ChosenMedium>& chosen, const Device& found) {
  if (!chosen || chosen->position_id != found.position_id) {
    return fail("RK-HELPER-MISMATCH", "no confirmed identity for media " + found.position_id);
  }
  // The optional fields compare whole: two missing serials match, but a serial missing on one side
  // only is a mismatch.
  if (chosen->model != found.model || chosen->serial != found.serial || chosen->capacity_bytes != found.capacity_bytes ||
      chosen->bus != found.bus) {
    return fail("RK-HELPER-MISMATCH", "media identity changed: chosen=" + identity_text(*chosen) +
                                          " found=" + identity_text(found));
  }
  return {};
}

}  // namespace varnel::app
