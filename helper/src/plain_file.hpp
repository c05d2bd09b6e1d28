#pragma once
// Files the elevated helper opens in folders its user can write: opened by their name in a
// pinned folder (never by a path that a later rename or link could redirect), without following
// a link at the last step, and accepted only as plain files of their own (not a directory, link,
// device or pipe), so a planted name cannot redirect what the helper reads or writes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "os/io_error.hpp"
#include "pinned_folder.hpp"

namespace varnel::helper {

enum class PlainOpen {
  read_existing,        // read only, never created; opening never blocks (a pipe is refused)
  create_new,           // read and write, created now; a name already taken is refused (`exists`)
  read_write_existing,  // read and write, never created, not truncated
  append_create,        // every write at the end, created when missing
};

struct PlainFileError {
  bool not_plain = false;  // the name exists but is not a plain file (or is a link)
  bool exists = false;     // create_new: the name is already taken (by anything, a link included)
  os::IoError io;          // the system's failure otherwise
};

// The native handle (descriptor on Linux, HANDLE on Windows), owned by the caller. `name` is a
// single name in `folder`.
std::expected<std::intptr_t, PlainFileError> open_plain_file(const PinnedFolder& folder,
                                                             const std::filesystem::path& name, PlainOpen mode);

// Removes the name from the folder.
os::IoResult<void> remove_plain_file(const PinnedFolder& folder, const std::filesystem::path& name);

// Cuts the file to length 0.
os::IoResult<void> empty_file(std::intptr_t handle);

void close_native(std::intptr_t handle);

// How many names (hard links) the open file has.
os::IoResult<std::uint64_t> link_count(std::intptr_t handle);

// Whether `other`, resolved now as a folder (links on the way followed), is the pinned folder,
// compared by identity with the one read when the folder was taken.
os::IoResult<bool> same_folder(const PinnedFolder& pinned, const std::filesystem::path& other);

}  // namespace varnel::helper
