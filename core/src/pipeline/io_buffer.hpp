#pragma once
// The one read buffer of a write: 1 MiB, zero-filled, reused for every read.

#include <cstddef>
#include <vector>

namespace varnel {

inline constexpr std::size_t kIoBufferBytes = 1'048'576;

std::vector<std::byte> new_io_buffer();

}  // namespace varnel
