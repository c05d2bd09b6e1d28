/*
 * Feeds SegmentHasher a patterned stream and compares the segment digests, the whole-stream digest
 * and the byte total with hashes computed directly. The cases cover a stream that ends on the
 * segment boundary, input cut at awkward places, and no input. A hasher is moved into
 * finish_segment_hasher to get its result, so it takes no more updates after that.
 */
#include "pipeline/segment_hasher.hpp"

#include <gtest/gtest.h>

#include "pipeline/io_buffer.hpp"

namespace varnel {
namespace {

std::vector<std::byte> pattern(std::size_t n) {
  std::vector<std::byte> v(n);
  // i * 7 alone would repeat after 256 bytes; adding i / 251 breaks that period, so data hashed
  // from a wrong offset is likely to show.
  for (std::size_t i = 0; i < n; ++i) v[i] = std::byte(static_cast<unsigned char>((i * 7 + i / 251) & 0xff));
  return v;
}

TEST(SegmentHasher, SegmentsOfTheFullLength) {
  const auto buf = pattern(kIoBufferBytes);
  SegmentHasher exact;
  SegmentHasher one_more;
  Sha256 whole;
  for (int i = 0; i < 64; ++i) {
    exact.update(buf);
    one_more.update(buf);
    whole.update(buf);
  }
  const std::byte extra{0x42};
  one_more.update(std::span(&extra, 1));
  auto a = finish_segment_hasher(std::move(exact));
  auto b = finish_segment_hasher(std::move(one_more));
  EXPECT_EQ(a.total, kSegmentLen);
  // A stream that ends exactly on the boundary gives one digest, with no empty segment after it.
  EXPECT_EQ(a.digests, std::vector<std::string>{whole.hex()});
  EXPECT_EQ(a.stream_sha256, whole.hex());
  ASSERT_EQ(b.digests.size(), 2u);
  EXPECT_EQ(b.digests[0], whole.hex());
  EXPECT_EQ(b.digests[1], sha256_hex(std::span(&extra, 1)));
  EXPECT_EQ(b.total, kSegmentLen + 1);
  EXPECT_EQ(b.segment_len, kSegmentLen);
}

TEST(SegmentHasher, PiecesDoNotMatter) {
  const auto data = pattern(1000);
  SegmentHasher whole(64);
  whole.update(data);
  SegmentHasher pieces(64);
  std::size_t at = 0;
  // The sizes add up to 1000. 1 + 63 fills a segment exactly, 65 crosses a boundary, and 604
  // covers several segments in one update.
  for (std::size_t n : {0, 1, 63, 64, 65, 200, 3, 604}) {
    pieces.update(std::span(data).subspan(at, n));
    at += n;
  }
  ASSERT_EQ(at, data.size());
  auto a = finish_segment_hasher(std::move(whole));
  auto b = finish_segment_hasher(std::move(pieces));
  EXPECT_EQ(a.digests, b.digests);
  ASSERT_EQ(a.digests.size(), 16u);  // 15 full segments and one of 40 bytes
  EXPECT_EQ(a.digests[15], sha256_hex(std::span(data).subspan(960)));
  EXPECT_EQ(a.stream_sha256, sha256_hex(data));
}

TEST(SegmentHasher, NothingFed) {
  auto d = finish_segment_hasher(SegmentHasher());
  EXPECT_TRUE(d.digests.empty());
  EXPECT_EQ(d.total, 0u);
  EXPECT_EQ(d.stream_sha256, sha256_hex(std::string_view()));
  EXPECT_EQ(new_io_buffer(), std::vector<std::byte>(1048576, std::byte{0}));
}

}  // namespace
}  // namespace varnel
