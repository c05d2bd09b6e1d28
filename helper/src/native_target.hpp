#pragma once
// A file or raw disk opened by the helper, driven through its native handle (descriptor on
// Linux, HANDLE on Windows). Owns and closes the handle.

#include <cstdint>
#include <memory>

#include "disk_system.hpp"

namespace varnel::helper {

// `raw_disk` marks a whole disk: its sync also drops the cached pages, so that what is read
// afterwards comes from the medium. On Linux a descriptor opened for direct I/O stays so for
// whole sectors (through an aligned copy when the caller's memory is not aligned) and falls back
// to the cache for good at the first transfer the device refuses as unaligned.
std::unique_ptr<RawDisk> adopt_native_target(std::intptr_t handle, bool raw_disk);

}  // namespace varnel::helper
