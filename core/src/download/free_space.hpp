#pragma once
// Free space on the volume that holds a directory, and the check before a download.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "error/error.hpp"
#include "os/io_error.hpp"

namespace varnel {

// Bytes the calling user may still write on the volume holding `dir`.
os::IoResult<std::uint64_t> query_free_space(const std::filesystem::path& dir);

using FreeSpaceQuery = std::function<os::IoResult<std::uint64_t>(const std::filesystem::path&)>;

// Free bytes at or above `need` pass. A failed query: RK-DL-IO {detail}; too little room:
// RK-DL-SPACE {need_bytes, avail_bytes}.
Status ensure_free_space(const std::filesystem::path& dir, std::uint64_t need,
                         const FreeSpaceQuery& query = query_free_space);

// Room an image download asks for: its size plus a fifth (rounded down), saturating.
std::uint64_t image_space_need(std::uint64_t size_bytes);

}  // namespace varnel
