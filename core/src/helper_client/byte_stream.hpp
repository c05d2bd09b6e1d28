#pragma once
// A blocking byte stream: the pipe between the application and the helper, as both ends see it.

#include <cstddef>
#include <span>

#include "os/io_error.hpp"

namespace varnel {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // One read of up to buf.size() bytes; 0 means that the peer has ended the stream.
  // Implementations repeat a call that the system reports as interrupted.
  virtual os::IoResult<std::size_t> read(std::span<std::byte> buf) = 0;
  // One write; gives the count of bytes accepted.
  virtual os::IoResult<std::size_t> write(std::span<const std::byte> data) = 0;
};

}  // namespace varnel
