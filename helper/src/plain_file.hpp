#pragma once
// Files the elevated helper opens in folders its user can write: opened without following a
// link at the last step, and accepted only as plain files of their own (not a directory, link,
// device or pipe), so a planted name cannot redirect what the helper writes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "os/io_error.hpp"

namespace varnel::helper {

enum class PlainOpen {
  read_write_create,  // read and write, created when missing, not truncated
  append_create,      // every write at the end, created when missing
};

struct PlainFileError {
  bool not_plain = false;  // the name exists but is not a plain file (or is a link)
  os::IoError io;          // the system's failure otherwise
};

// The native handle (descriptor on Linux, HANDLE on Windows), owned by the caller.
std::expected<std::intptr_t, PlainFileError> open_plain_file(const std::filesystem::path& path, PlainOpen mode);

// Cuts the file to length 0.
os::IoResult<void> empty_file(std::intptr_t handle);

void close_native(std::intptr_t handle);

// How many names (hard links) the open file has.
os::IoResult<std::uint64_t> link_count(std::intptr_t handle);

// Whether the two names lead to the same folder, each resolved as a folder (links on the way
// followed) and compared by identity: device and inode on Linux, volume serial and file index
// on Windows.
os::IoResult<bool> same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace varnel::helper
