#pragma once
// A blocking byte stream: the pipe between the application and the helper, as both ends see it.

#include <chrono>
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
  // Waits at most `limit` until a read would not block (bytes are there, or the peer has ended
  // the stream); false when the time ran out. A stream that cannot wait says false at once.
  virtual bool wait_readable(std::chrono::milliseconds limit) {
    (void)limit;
    return false;
  }
};

}  // namespace varnel
