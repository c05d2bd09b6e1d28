#pragma once
// Turns the ticket into the one thing the helper will write: an ordinary file ("file_test") or
// the whole physical disk ("device"), after every safety check on the disk has passed.

#include <filesystem>
#include <string>
#include <vector>

#include "disk_system.hpp"
#include "disk_target.hpp"
#include "enumerate/device.hpp"
#include "enumerate/enumerator.hpp"
#include "error/error.hpp"
#include "helper_error.hpp"
#include "launch/ticket.hpp"
#include "pinned_folder.hpp"
#include "served_user.hpp"

namespace varnel::helper {

// The disk the ticket names, found again in a fresh enumeration and checked: same position,
// same identity (model, serial, capacity, bus, compared exactly), a whole removable medium on a
// usb, sd_reader or thunderbolt bus that is neither the system disk nor the app-data disk, and
// large enough for the image.
HelperResult<Device> check_device(const Ticket& ticket, const Result<std::vector<Device>>& enumerated);

// "media identity changed: ticket=(model,serial,capacity,bus) found=(...)".
std::string media_identity_text(const TicketDevice& ticket, const Device& found);

// The "device" branch: enumerate, check, lock and open; once the disk is held, it is enumerated
// and checked again as its handle shows it.
HelperResult<OpenedTarget> check_and_open_device(const Ticket& ticket, const std::filesystem::path& app_data_dir);
HelperResult<OpenedTarget> check_and_open_device(const Ticket& ticket, DiskEnumerator& enumerator, DiskSystem& system);

// The "file_test" branch accepts only a file directly in the ticket's folder, opened relative to
// it and writes only a file of the served user; the "device" branch tells the enumerator the
// folder's path as the app-data directory.
HelperResult<OpenedTarget> open_target(const Ticket& ticket, const PinnedFolder& ticket_folder,
                                       const ServedUser& user);

}  // namespace varnel::helper
