/*
 * Turns chunks of arbitrary size into sector-sized writes. Call finish after the last write: until
 * then a partial tail exists only in the buffer.
 */
#include "aligned_writer.hpp"

namespace varnel::helper {

// Zero becomes 1, since write takes a remainder by this value.
AlignedWriter::AlignedWriter(WriteTarget& target, std::uint64_t align)
    : target_(target), align_(align == 0 ? 1 : align) {}

os::IoResult<void> AlignedWriter::write(std::span<const std::byte> bytes) {
  if (align_ == 1) return target_.write_all(bytes);
  // Complete a waiting partial sector first, then pass whole sectors straight from the frame
  // (no copy), and keep only the tail.
  if (!buf_.empty()) {
    std::size_t need = static_cast<std::size_t>(align_) - buf_.size();
    std::size_t take = bytes.size() < need ? bytes.size() : need;
    buf_.insert(buf_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (buf_.size() < align_) return {};
    auto r = target_.write_all(buf_);
    // Emptied even when the write failed, so finish does not send that sector again.
    buf_.clear();
    if (!r) return r;
  }
  // With align 512, 300 bytes waiting and 1000 arriving, 212 complete the sector, 512 go straight
  // out and 276 wait.
  std::size_t whole = bytes.size() - static_cast<std::size_t>(bytes.size() % align_);
  if (whole > 0) {
    auto r = target_.write_all(bytes.first(whole));
    if (!r) return r;
  }
  auto rest = bytes.subspan(whole);
  buf_.assign(rest.begin(), rest.end());
  return {};
}

os::IoResult<void> AlignedWriter::finish() {
  if (buf_.empty()) return {};
  buf_.resize(static_cast<std::size_t>(align_), std::byte{0});
  auto r = target_.write_all(buf_);
  buf_.clear();
  return r;
}

}  // namespace varnel::helper
