#pragma once
// The two ways the FAT engine fails: the volume's structure (RK-INJECT-FS) or the medium
// itself (RK-INJECT-IO, carrying the target's error text).

#include <string>

#include "error/error.hpp"
#include "os/io_error.hpp"

namespace varnel::fatfs {

CoreError fat_fs_error(std::string detail);
CoreError fat_io_error(const os::IoError& e);

}  // namespace varnel::fatfs
