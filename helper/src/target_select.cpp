/*
 * Decides which target the helper may write and returns it opened. open_target branches on the
 * ticket's mode: a file test goes to open_file_target, a device ticket to check_and_open_device.
 * There check_device runs against a fresh enumeration first, and open_disk_locked is reached only
 * when that passed; the same check is then handed over as a judge for the held disk. A refusal
 * travels back as a HelperError with its code and text.
 */
#include "target_select.hpp"

#include "enumerate/enumerator.hpp"
#include "file_target.hpp"
#include "json/write.hpp"

namespace varnel::helper {

namespace {

// The serial as the identity text shows it: in double quotes, with quotes, backslashes and
// control characters escaped by a backslash.
std::string quoted_serial(const std::string& serial) {
  std::string out = "Some(";
  json::write_string(out, serial);
  return out + ")";
}

// A missing serial or capacity shows as None, so an empty serial, Some(""), stays distinct from an
// absent one. A serial of SN-1 and a capacity of 1000 give: model,Some("SN-1"),Some(1000),bus.
std::string identity_group(const std::string& model, const std::optional<std::string>& serial,
                           const std::optional<std::uint64_t>& capacity, MediaBus bus) {
  std::string out = model;
  out += ',';
  out += serial ? quoted_serial(*serial) : "None";
  out += ',';
  out += capacity ? "Some(" + std::to_string(*capacity) + ")" : "None";
  out += ',';
  out += media_bus_display(bus);
  return out;
}

}  // namespace

std::string media_identity_text(const TicketDevice& t, const Device& d) {
  return "media identity changed: ticket=(" + identity_group(t.model, t.serial, t.capacity_bytes, t.bus) +
         ") found=(" + identity_group(d.model, d.serial, d.capacity_bytes, d.bus) + ")";
}

// The first failing rule decides the code. Identity is compared before the policy rules, so a
// different disk at the ticket's position is reported as a mismatch even if it would also be
// refused as, say, a partition.
HelperResult<Device> check_device(const Ticket& ticket, const Result<std::vector<Device>>& enumerated) {
  if (!enumerated) {
    const auto& e = enumerated.error();
    return helper_fail("RK-HELPER-PROTOCOL", "re-enumerate failed (" + e.code + "): " + e.params_debug());
  }
  const TicketDevice& want = ticket.device;
  const Device* found = nullptr;
  for (const auto& d : *enumerated) {
    if (d.position_id == want.position_id) {
      found = &d;
      break;
    }
  }
  if (found == nullptr) return helper_fail("RK-HELPER-MISMATCH", "media " + want.position_id + " no longer present");
  const Device& d = *found;
  // Serial and capacity are optionals, and nothing equals only nothing: a ticket without a serial
  // does not match a disk that reports one. A missing value is no wildcard.
  if (d.model != want.model || d.serial != want.serial || d.capacity_bytes != want.capacity_bytes || d.bus != want.bus) {
    return helper_fail("RK-HELPER-MISMATCH", media_identity_text(want, d));
  }
  if (d.is_system) return helper_fail("RK-HELPER-DENIED", "refusing to write the system disk");
  if (d.bus == MediaBus::internal) return helper_fail("RK-HELPER-DENIED", "refusing to write an internal-bus disk");
  if (d.bus == MediaBus::unknown) return helper_fail("RK-HELPER-DENIED", "refusing to write a disk of unknown bus");
  if (!d.whole) return helper_fail("RK-HELPER-DENIED", "refusing to write a partition, not a whole disk");
  if (d.hosts_app_data) return helper_fail("RK-HELPER-DENIED", "refusing to write the disk hosting app data");
  if (!d.removable) return helper_fail("RK-HELPER-DENIED", "refusing to write a non-removable disk");
  // Two unknown capacities compare equal above, so this case can still arrive here. It must stay
  // ahead of the next check, which dereferences the optional.
  if (!d.capacity_bytes) return helper_fail("RK-MEDIA-CAPACITY", "media capacity unknown; refusing (fail-closed)");
  // An exact fit is accepted: an image of 1000 bytes passes on a medium of 1000 and is refused on
  // one of 999.
  if (*d.capacity_bytes < ticket.expect_bytes) {
    return helper_fail("RK-MEDIA-CAPACITY", "image " + std::to_string(ticket.expect_bytes) +
                                                " bytes exceeds media capacity " + std::to_string(*d.capacity_bytes) +
                                                " bytes");
  }
  return d;
}

HelperResult<OpenedTarget> check_and_open_device(const Ticket& ticket, const std::filesystem::path& app_data_dir) {
  auto enumerator = new_disk_enumerator(app_data_dir);
  return check_and_open_device(ticket, *enumerator, platform_disk_system());
}

HelperResult<OpenedTarget> check_and_open_device(const Ticket& ticket, DiskEnumerator& enumerator, DiskSystem& system) {
  // The Device passed on below is the enumerated one, not the ticket's. check_device does not
  // compare os_path, so a differing path in the ticket has no effect here.
  auto device = check_device(ticket, enumerator.enumerate());
  if (!device) return std::unexpected(device.error());
  // Once it is held, the disk is judged again as the handle shows it: the name that was opened
  // may lead to another medium by then.
  HeldJudge judge{[&] { return enumerator.enumerate(); },
                  [&](const Device& held) -> HelperStatus {
                    // Wrapping the held disk in a list of one puts it through the same rules,
                    // including the match on position_id. Only the verdict is kept; the returned
                    // Device is dropped.
                    auto again = check_device(ticket, std::vector<Device>{held});
                    if (!again) return std::unexpected(again.error());
                    return {};
                  }};
  // The judge's lambdas capture the ticket and the enumerator by reference, so it must not be used
  // after this call returns.
  return open_disk_locked(*device, system, judge);
}

HelperResult<OpenedTarget> open_target(const Ticket& ticket, const PinnedFolder& ticket_folder,
                                       const ServedUser& user) {
  if (ticket.mode == TicketMode::file_test) {
    // An os_path of /tmp/a.img needs the position_id file:/tmp/a.img; anything else is refused
    // before the file is opened.
    if (ticket.device.position_id != "file:" + ticket.device.os_path) {
      return helper_fail("RK-HELPER-MISMATCH", "filetest position_id does not match os_path");
    }
    return open_file_target(ticket.device.os_path, ticket_folder, user);
  }
  return check_and_open_device(ticket, ticket_folder.path());
}

}  // namespace varnel::helper
