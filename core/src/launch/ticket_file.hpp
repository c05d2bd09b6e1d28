#pragma once
// The ticket file on disk: created with its protection in the same call, so that no moment
// exists in which another user could read or change it.
//   Windows: CreateFileW with CREATE_NEW and a protected DACL for the local system account and
//            the current user ("D:P(A;;FA;;;SY)(A;;FA;;;<SID>)").
//   Linux:   O_CREAT | O_EXCL | O_NOFOLLOW with mode 0600.

#include <filesystem>
#include <string_view>

#include "os/io_error.hpp"

namespace varnel {

// Creates a new file holding exactly `content`. An existing file (or link) at the path is
// refused; a failure after creation removes the partial file.
os::IoResult<void> create_protected_file(const std::filesystem::path& path, std::string_view content);

// Restricts an existing file to the system and the current user (Windows: SetFileSecurityW with
// the DACL above; Linux: mode 0600). True on success.
bool protect_ticket_file(const std::filesystem::path& path);

}  // namespace varnel
