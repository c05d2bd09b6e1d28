#pragma once
// The "file_test" target: an ordinary file directly in the ticket's folder (the application's
// private working folder), opened by its name relative to that pinned folder without following
// links, checked to be a regular file with no other name (link count 1) that belongs to the
// served user and carries no set-user-ID or set-group-ID bit, and only then emptied. A file it
// creates is handed to the served user. Alignment 1.

#include <string_view>

#include "disk_target.hpp"
#include "helper_error.hpp"
#include "pinned_folder.hpp"
#include "served_user.hpp"

namespace varnel::helper {

HelperResult<OpenedTarget> open_file_target(std::string_view os_path, const PinnedFolder& ticket_folder,
                                            const ServedUser& user);

}  // namespace varnel::helper
