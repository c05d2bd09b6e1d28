#pragma once
// The digests computed while the image streams to the helper: one SHA-256 of the whole stream
// and one per segment of segment_len bytes (the last one may be shorter; none for 0 bytes).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "digest/sha256.hpp"

namespace varnel {

inline constexpr std::uint64_t kSegmentLen = 67'108'864;

struct SegmentDigests {
  std::string stream_sha256;         // 64 lowercase hex characters
  std::uint64_t total = 0;
  std::vector<std::string> digests;  // per segment, in order
  std::uint64_t segment_len = 0;
};

class SegmentHasher {
 public:
  explicit SegmentHasher(std::uint64_t segment_len = kSegmentLen) : segment_len_(segment_len) {}

  void update(std::span<const std::byte> bytes);

  std::uint64_t total() const { return total_; }
  const std::vector<std::string>& digests() const { return digests_; }

 private:
  friend SegmentDigests finish_segment_hasher(SegmentHasher hasher);
  void close_segment();

  std::vector<std::string> digests_;
  Sha256 segment_;
  std::uint64_t open_count_ = 0;
  std::uint64_t segment_len_;
  Sha256 stream_;
  std::uint64_t total_ = 0;
};

// Closes the last, shorter segment (when it holds bytes) and gives every digest.
SegmentDigests finish_segment_hasher(SegmentHasher hasher);

}  // namespace varnel
