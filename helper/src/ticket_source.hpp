#pragma once
// Reading the ticket file: by its name in the pinned ticket folder, without following a link,
// without ever blocking on a pipe or device (only a plain file is read), only when it is the
// served user's and nobody else can write it, and never more than a bound that no real ticket
// reaches.

#include <cstddef>
#include <filesystem>
#include <string>

#include "helper_error.hpp"
#include "pinned_folder.hpp"
#include "served_user.hpp"

namespace varnel::helper {

inline constexpr std::size_t kTicketLimit = 64 * 1024;

struct TicketBytes {
  std::string text;        // the whole file, valid UTF-8; empty when too_large
  bool too_large = false;  // the file holds more than kTicketLimit bytes
};

// Failures: RK-HELPER-PROTOCOL "read ticket: " + the system's error, "not a regular file" for
// anything else than a plain file (a link, pipe, device or folder), or the UTF-8 failure;
// RK-HELPER-DENIED from check_ticket for a ticket that is not the served user's alone.
HelperResult<TicketBytes> read_ticket_file(const PinnedFolder& folder, const std::filesystem::path& name,
                                           const ServedUser& user);

}  // namespace varnel::helper
