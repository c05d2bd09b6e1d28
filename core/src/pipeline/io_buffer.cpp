/*
 * Makes a new read buffer on each call, owned by the caller.
 */
#include "pipeline/io_buffer.hpp"

namespace varnel {

std::vector<std::byte> new_io_buffer() { return std::vector<std::byte>(kIoBufferBytes, std::byte{0}); }

}  // namespace varnel
