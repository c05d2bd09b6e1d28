/*
 * Turns byte ranges at arbitrary offsets into transfers the target accepts: ranges are widened to
 * alignment units and the wanted bytes are copied into or out of the widened buffer. Reads
 * touching few blocks go through cached_block, longer ones to device_read; write_at calls
 * device_write first and then patches the cached blocks it overlaps. device_read and device_write
 * each seek before transferring, so no call relies on the target's earlier position.
 */
#include "fatfs/medium.hpp"

#include <algorithm>
#include <cstring>

#include "fatfs/fat_error.hpp"

namespace varnel::fatfs {

namespace {

std::uint64_t round_down(std::uint64_t v, std::uint64_t unit) { return v / unit * unit; }
std::uint64_t round_up(std::uint64_t v, std::uint64_t unit) { return (v + unit - 1) / unit * unit; }

}  // namespace

FatMedium::FatMedium(WriteTarget& target, std::uint64_t alignment)
    : target_(target), align_(alignment == 0 ? 1 : alignment) {
  // A block is 512 bytes when the alignment divides 512, otherwise one alignment unit, so block
  // reads are aligned by themselves: alignment 1 gives 512, 4096 gives 4096 and 3 gives 3.
  block_ = align_ >= 512 || 512 % align_ != 0 ? align_ : 512;
}

Status FatMedium::device_read(std::uint64_t offset, std::span<std::byte> out) {
  auto pos = target_.seek(SeekOrigin::start, static_cast<std::int64_t>(offset));
  if (!pos) return fail(fat_io_error(pos.error()));
  auto r = target_.read_exact(out);
  if (!r) return fail(fat_io_error(r.error()));
  return {};
}

Status FatMedium::device_write(std::uint64_t offset, std::span<const std::byte> data) {
  auto pos = target_.seek(SeekOrigin::start, static_cast<std::int64_t>(offset));
  if (!pos) return fail(fat_io_error(pos.error()));
  auto r = target_.write_all(data);
  if (!r) return fail(fat_io_error(r.error()));
  return {};
}

// The pointer stays good until a later call evicts the block or drop_cache runs, so read_into
// copies from it at once. Eviction takes the block loaded first; a hit does not renew its place.
// Reading before evicting leaves the cache as it was when the read fails.
Result<const std::vector<std::byte>*> FatMedium::cached_block(std::uint64_t index) {
  if (auto it = cache_.find(index); it != cache_.end()) return &it->second;
  std::vector<std::byte> buf(block_);
  if (auto r = device_read(index * block_, buf); !r) return fail(r.error());
  if (cache_.size() >= kCacheBlocks) {
    cache_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(index);
  return &cache_.emplace(index, std::move(buf)).first->second;
}

Status FatMedium::read_into(std::uint64_t offset, std::span<std::byte> out) {
  if (out.empty()) return {};
  const std::uint64_t end = offset + out.size();
  const std::uint64_t first = offset / block_;
  const std::uint64_t last = (end - 1) / block_;
  // Blocks touched count, not bytes: with 512-byte blocks, 4096 bytes at offset 0 touch 8 and use
  // the cache, while the same length at offset 100 touches 9 and bypasses it.
  if (last - first + 1 <= kCachedRunMax) {
    std::size_t done = 0;
    for (std::uint64_t b = first; b <= last; ++b) {
      auto block = cached_block(b);
      if (!block) return fail(block.error());
      const std::uint64_t from = std::max(offset, b * block_);
      const std::uint64_t to = std::min(end, (b + 1) * block_);
      std::memcpy(out.data() + done, (*block)->data() + (from - b * block_), to - from);
      done += to - from;
    }
    return {};
  }
  // A large range (a whole data cluster) is read straight from the medium. The cache never holds
  // anything the medium lacks, since every write goes through.
  const std::uint64_t start = round_down(offset, align_);
  const std::uint64_t stop = round_up(end, align_);
  if (start == offset && stop == end) return device_read(offset, out);
  std::vector<std::byte> buf(stop - start);
  if (auto r = device_read(start, buf); !r) return r;
  std::memcpy(out.data(), buf.data() + (offset - start), out.size());
  return {};
}

Result<std::vector<std::byte>> FatMedium::read_at(std::uint64_t offset, std::uint64_t length) {
  std::vector<std::byte> out(length);
  if (auto r = read_into(offset, out); !r) return fail(r.error());
  return out;
}

Status FatMedium::write_at(std::uint64_t offset, std::span<const std::byte> data) {
  if (data.empty()) return {};
  const std::uint64_t end = offset + data.size();
  const std::uint64_t start = round_down(offset, align_);
  const std::uint64_t stop = round_up(end, align_);
  if (start == offset && stop == end) {
    if (auto r = device_write(offset, data); !r) return r;
  } else {
    std::vector<std::byte> span(stop - start);
    // With alignment 512, 32 bytes at offset 1056 widen to 1024..1536 and land 32 bytes into the
    // buffer. Without this read the neighbouring bytes would be written as zeros.
    if (auto r = read_into(start, span); !r) return r;
    std::memcpy(span.data() + (offset - start), data.data(), data.size());
    if (auto r = device_write(start, span); !r) return r;
  }
  // Write-through: cached copies of the blocks written take the new bytes.
  for (auto it = cache_.lower_bound(offset / block_); it != cache_.end() && it->first * block_ < end; ++it) {
    const std::uint64_t base = it->first * block_;
    const std::uint64_t from = std::max(offset, base);
    const std::uint64_t to = std::min(end, base + block_);
    std::memcpy(it->second.data() + (from - base), data.data() + (from - offset), to - from);
  }
  return {};
}

// Reads the alignment unit around the offset straight from the target, past the cache. A read may
// deliver less than asked, so it repeats until the unit is full; a count of zero means the data
// ended first.
Result<bool> FatMedium::holds_byte(std::uint64_t offset) {
  const std::uint64_t start = round_down(offset, align_);
  auto pos = target_.seek(SeekOrigin::start, static_cast<std::int64_t>(start));
  if (!pos) return fail(fat_io_error(pos.error()));
  std::vector<std::byte> buf(align_);
  std::span<std::byte> rest(buf);
  while (!rest.empty()) {
    auto n = target_.read(rest);
    if (!n) return fail(fat_io_error(n.error()));
    if (*n == 0) return false;
    rest = rest.subspan(*n);
  }
  return true;
}

// Both are cleared together: cached_block evicts order_.front() once the cache is full, so order_
// must list exactly the cached indexes.
void FatMedium::drop_cache() {
  cache_.clear();
  order_.clear();
}

}  // namespace varnel::fatfs
