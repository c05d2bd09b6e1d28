#pragma once
// Byte-range access to the medium for the FAT engine. Every transfer to the target starts at a
// multiple of the target's alignment and covers whole alignment units (the raw disk accepts only
// whole, aligned sectors); a write that does not fill whole units reads the units first and
// writes them back with the new bytes in place.
//
// Small reads (allocation-table entries, directory slots) are served from a write-through cache
// of recently used blocks, so scanning the table costs one device read per sector, not one per
// entry. Every write reaches the target before write_at returns.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

#include "error/error.hpp"
#include "target/write_target.hpp"

namespace varnel::fatfs {

class FatMedium {
 public:
  // alignment 0 is taken as 1.
  FatMedium(WriteTarget& target, std::uint64_t alignment);

  std::uint64_t alignment() const { return align_; }

  Result<std::vector<std::byte>> read_at(std::uint64_t offset, std::uint64_t length);
  // Fills `out` with the bytes at `offset`.
  Status read_into(std::uint64_t offset, std::span<std::byte> out);
  Status write_at(std::uint64_t offset, std::span<const std::byte> data);

  // Whether the medium holds the byte at `offset`: false when a read there finds the end of data.
  Result<bool> holds_byte(std::uint64_t offset);

  // Forgets every cached block, so later reads come from the medium itself.
  void drop_cache();

 private:
  static constexpr std::size_t kCacheBlocks = 64;     // cached blocks kept at most
  static constexpr std::uint64_t kCachedRunMax = 8;  // reads of more blocks bypass the cache

  Status device_read(std::uint64_t offset, std::span<std::byte> out);
  Status device_write(std::uint64_t offset, std::span<const std::byte> data);
  Result<const std::vector<std::byte>*> cached_block(std::uint64_t index);

  WriteTarget& target_;
  std::uint64_t align_;
  std::uint64_t block_;  // cache block size: a multiple of the alignment, at least 512 when it can be
  std::map<std::uint64_t, std::vector<std::byte>> cache_;
  std::deque<std::uint64_t> order_;  // cached block indexes, oldest first
};

}  // namespace varnel::fatfs
