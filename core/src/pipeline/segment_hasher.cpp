/*
 * Feeds the same bytes to a whole-stream hash and to the open segment's hash, cutting segments by
 * length however the updates are split.
 */
#include "pipeline/segment_hasher.hpp"

#include <algorithm>

namespace varnel {

void SegmentHasher::close_segment() {
  digests_.push_back(segment_.hex());
  segment_ = Sha256();
  open_count_ = 0;
}

void SegmentHasher::update(std::span<const std::byte> bytes) {
  stream_.update(bytes);
  total_ += bytes.size();
  while (!bytes.empty()) {
    // Takes only what the open segment still lacks: with a length of 10 and 7 bytes held, an
    // update of 5 closes it with 3 and opens the next with 2.
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), segment_len_ - open_count_));
    segment_.update(bytes.first(k));
    open_count_ += k;
    bytes = bytes.subspan(k);
    if (open_count_ == segment_len_) close_segment();
  }
}

SegmentDigests finish_segment_hasher(SegmentHasher hasher) {
  if (hasher.open_count_ > 0) hasher.close_segment();
  return SegmentDigests{hasher.stream_.hex(), hasher.total_, std::move(hasher.digests_), hasher.segment_len_};
}

}  // namespace varnel
