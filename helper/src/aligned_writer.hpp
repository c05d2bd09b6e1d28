#pragma once
// Hands the image to the target in whole multiples of its alignment, at increasing offsets from
// 0; at most align - 1 bytes wait between writes, and finish pads the last sector with zeros.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "os/io_error.hpp"
#include "target/write_target.hpp"

namespace varnel::helper {

class AlignedWriter {
 public:
  AlignedWriter(WriteTarget& target, std::uint64_t align);

  os::IoResult<void> write(std::span<const std::byte> bytes);
  os::IoResult<void> finish();

  std::uint64_t align() const { return align_; }

 private:
  std::vector<std::byte> buf_;  // always fewer than align_ bytes between calls
  WriteTarget& target_;
  std::uint64_t align_;
};

}  // namespace varnel::helper
