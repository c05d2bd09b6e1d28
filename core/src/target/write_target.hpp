#pragma once
// What the helper writes the image to and injects the preset files through: the raw disk or,
// in "file_test" mode, an ordinary file. Positions are byte offsets from the start.

#include <cstddef>
#include <cstdint>
#include <span>

#include "os/io_error.hpp"

namespace varnel {

enum class SeekOrigin { start, current, end };

class WriteTarget {
 public:
  virtual ~WriteTarget() = default;

  // One read of up to buf.size() bytes at the current position; 0 means end of data.
  virtual os::IoResult<std::size_t> read(std::span<std::byte> buf) = 0;
  // One write; gives the count written.
  virtual os::IoResult<std::size_t> write(std::span<const std::byte> data) = 0;
  virtual os::IoResult<void> flush() { return {}; }
  // Gives the new position from the start.
  virtual os::IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t offset) = 0;
  // Flushes to the medium.
  virtual os::IoResult<void> sync() = 0;

  // Repeats read until the buffer is full; a read of 0 fails with "failed to fill whole buffer".
  os::IoResult<void> read_exact(std::span<std::byte> buf) {
    while (!buf.empty()) {
      auto n = read(buf);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return std::unexpected(os::custom_error("failed to fill whole buffer"));
      buf = buf.subspan(*n);
    }
    return {};
  }
  // Repeats write until every byte is written; a write of 0 fails with "failed to write whole buffer".
  os::IoResult<void> write_all(std::span<const std::byte> data) {
    while (!data.empty()) {
      auto n = write(data);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return std::unexpected(os::custom_error("failed to write whole buffer"));
      data = data.subspan(*n);
    }
    return {};
  }
};

}  // namespace varnel
