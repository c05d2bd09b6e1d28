#pragma once
// Reading the ticket file: by its name in the pinned ticket folder, without following a link,
// without ever blocking on a pipe or device (only a plain file is read), and never more than a
// bound that no real ticket reaches.

#include <cstddef>
#include <filesystem>
#include <string>

#include "os/io_error.hpp"
#include "pinned_folder.hpp"
#include "pipe_server.hpp"

namespace varnel::helper {

inline constexpr std::size_t kTicketLimit = 64 * 1024;

struct TicketBytes {
  std::string text;        // the whole file, valid UTF-8; empty when too_large
  bool too_large = false;  // the file holds more than kTicketLimit bytes
  PipeAccess access;       // who besides the system may use the pipe, taken from the open file
};

// A failure is what "read ticket: " quotes: the system's error, "not a regular file" for
// anything else than a plain file (a link, pipe, device or folder), or the UTF-8 failure.
os::IoResult<TicketBytes> read_ticket_file(const PinnedFolder& folder, const std::filesystem::path& name);

}  // namespace varnel::helper
