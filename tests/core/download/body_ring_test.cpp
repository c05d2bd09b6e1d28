#include "download/body_ring.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "support/pattern_bytes.hpp"

using namespace varnel;
using namespace std::chrono_literals;

namespace {

// Feeds `body` through the ring in pieces of the given sizes from a reader thread, with the
// hashing thread running, and collects on this thread what a download would write and settle.
struct Pass {
  std::string written;
  std::vector<std::size_t> settled_sizes;
  bool digests_match = true;
};

Pass pass_through(BodyRing& ring, const std::string& body, const std::vector<std::size_t>& sizes) {
  std::thread hasher([&] { ring.hash_loop(); });
  std::thread reader([&] {
    std::size_t at = 0;
    for (std::size_t n : sizes) {
      auto room = ring.reserve();
      if (room.empty()) return;
      std::memcpy(room.data(), body.data() + at, n);
      at += n;
      if (!ring.commit(n)) return;
    }
    ring.finish();
  });
  Pass out;
  Sha256 check;
  for (;;) {
    auto w = ring.wait(10s);
    if (w != BodyRing::Wait::work) break;
    std::size_t pieces = 0;
    auto run = ring.unwritten(pieces);
    out.written.append(reinterpret_cast<const char*>(run.data()), run.size());
    ring.written(pieces);
    std::size_t settled_bytes = 0;
    for (std::size_t s : out.settled_sizes) settled_bytes += s;
    while (auto p = ring.settle()) {
      check.update(std::string_view(out.written).substr(settled_bytes, p->size));
      settled_bytes += p->size;
      out.settled_sizes.push_back(p->size);
      out.digests_match = out.digests_match && p->running_sha256 == check.hex();
    }
  }
  reader.join();
  ring.close();
  hasher.join();
  return out;
}

}  // namespace

TEST(BodyRing, EveryPieceArrivesWholeInOrderWithTheDigestAtItsEnd) {
  // A small ring and few piece slots, so that the room wraps and the reader waits often; piece
  // sizes from 1 byte to a full 64 KiB, in a random order.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> size(1, BodyRing::kPieceBytes);
  std::vector<std::size_t> sizes{BodyRing::kPieceBytes, 1, BodyRing::kPieceBytes - 1};
  std::size_t total = BodyRing::kPieceBytes * 2;
  while (total < (6u << 20)) {
    sizes.push_back(random() % 4 == 0 ? random() % 64 + 1 : size(random));
    total += sizes.back();
  }
  total = 0;
  for (std::size_t s : sizes) total += s;
  const std::string body = testing_support::pattern_bytes(total, 11);

  for (std::size_t ring_bytes : {BodyRing::kPieceBytes, std::size_t{200000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(ring_bytes);
    BodyRing ring(ring_bytes, 16, Sha256());
    Pass out = pass_through(ring, body, sizes);
    EXPECT_TRUE(out.written == body);
    EXPECT_EQ(out.settled_sizes, sizes);
    EXPECT_TRUE(out.digests_match);
    EXPECT_EQ(ring.failure(), std::nullopt);
  }
}

TEST(BodyRing, ResumedDigestFailureAndClosing) {
  // The digest goes on from the one handed in; a read failure comes after the pieces before it.
  Sha256 prefix;
  prefix.update(std::string_view("abc"));
  BodyRing ring(BodyRing::kPieceBytes, 4, prefix);
  std::thread hasher([&] { ring.hash_loop(); });
  auto room = ring.reserve();
  std::memcpy(room.data(), "def", 3);
  ASSERT_TRUE(ring.commit(3));
  ring.fail("connection reset");
  ASSERT_EQ(ring.wait(10s), BodyRing::Wait::work);
  std::size_t pieces = 0;
  EXPECT_EQ(ring.unwritten(pieces).size(), 3u);
  ring.written(pieces);
  std::optional<BodyRing::Settled> settled;
  while (!(settled = ring.settle())) ASSERT_EQ(ring.wait(10s), BodyRing::Wait::work);
  EXPECT_EQ(settled->running_sha256, sha256_hex("abcdef"));
  EXPECT_EQ(ring.wait(10s), BodyRing::Wait::ended);
  EXPECT_EQ(ring.failure(), "connection reset");
  ring.close();
  hasher.join();

  // Nothing arrives: the wait ends after its limit. Closing frees a reader that waits for room.
  BodyRing full(BodyRing::kPieceBytes, 4, Sha256());
  ASSERT_FALSE(full.reserve().empty());
  ASSERT_TRUE(full.commit(BodyRing::kPieceBytes));
  EXPECT_EQ(full.wait(0ms), BodyRing::Wait::work);
  BodyRing idle(BodyRing::kPieceBytes, 4, Sha256());
  EXPECT_EQ(idle.wait(20ms), BodyRing::Wait::timeout);
  std::thread waiting([&] { EXPECT_TRUE(full.reserve().empty()); });
  full.close();
  waiting.join();
  EXPECT_FALSE(full.commit(1));
}
