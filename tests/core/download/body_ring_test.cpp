#include "download/body_ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <thread>

#include "digest/hex.hpp"
#include "support/pattern_bytes.hpp"

using namespace varnel;
using namespace std::chrono_literals;

namespace {

// Feeds `body` through the ring from a reader thread, each read as long as `read_sizes` says
// (cut to the room the ring gives), with the hashing thread running, and collects on this
// thread what a download would write and settle.
struct Pass {
  std::string written;
  std::vector<std::size_t> settled_sizes;
  std::vector<std::size_t> room_sizes;
  bool digests_match = true;
};

Pass pass_through(BodyRing& ring, const std::string& body, const std::vector<std::size_t>& read_sizes) {
  Pass out;
  std::thread hasher([&] { ring.hash_loop(); });
  std::thread reader([&] {
    std::size_t at = 0;
    for (std::size_t want : read_sizes) {
      auto room = ring.reserve();
      if (room.empty()) return;
      out.room_sizes.push_back(room.size());
      const std::size_t n = std::min({want, room.size(), body.size() - at});
      std::memcpy(room.data(), body.data() + at, n);
      at += n;
      if (!ring.commit(n)) return;
      if (at == body.size()) break;
    }
    ring.finish();
  });
  Sha256 check;
  std::array<BodyRing::Settled, 5> settled;
  for (;;) {
    auto w = ring.wait(10s);
    if (w != BodyRing::Wait::work) break;
    std::size_t pieces = 0;
    auto run = ring.unwritten(pieces);
    out.written.append(reinterpret_cast<const char*>(run.data()), run.size());
    ring.written(pieces);
    std::size_t settled_bytes = 0;
    for (std::size_t s : out.settled_sizes) settled_bytes += s;
    while (std::size_t count = ring.settle(settled)) {
      for (const auto& p : std::span(settled).first(count)) {
        check.update(std::string_view(out.written).substr(settled_bytes, p.size));
        settled_bytes += p.size;
        out.settled_sizes.push_back(p.size);
        out.digests_match = out.digests_match && p.running == check.digest();
      }
    }
  }
  reader.join();
  ring.close();
  hasher.join();
  return out;
}

}  // namespace

TEST(BodyRing, EveryPieceArrivesWholeInOrderWithTheDigestAtItsEnd) {
  // Reads from 1 byte to more than the room, in a random order; each read is counted in pieces
  // of 64 KiB and a shorter last one. Small rings and few piece slots, so that the room wraps
  // and the reader waits often.
  constexpr std::size_t kPiece = BodyRing::kPieceBytes;
  std::mt19937 random(7);
  std::vector<std::size_t> reads{kPiece, 1, kPiece - 1, kPiece + 1, 4 * kPiece};
  const std::string body = testing_support::pattern_bytes(6u << 20, 11);
  // Enough reads for the whole body even when every read is cut to one piece.
  for (std::size_t least = 0; least < body.size(); least += std::min(reads.back(), kPiece)) {
    const std::size_t pick = random() % 4;
    reads.push_back(pick == 0 ? random() % 64 + 1 : pick == 1 ? random() % kPiece + 1 : random() % (5 * kPiece) + 1);
  }

  struct Case {
    std::size_t ring_bytes, max_pieces, read_bytes;
    std::size_t room;  // what every reserve() gives
  };
  const Case cases[] = {
      {kPiece, 16, 4 * kPiece, kPiece},                   // the ring is smaller than a read
      {200000, 16, 100000, 100000},                       // a read is one piece and a part of another
      {std::size_t{1} << 20, 3, 4 * kPiece, 3 * kPiece},  // too few piece slots for a read
      {std::size_t{2} << 20, 512, 4 * kPiece, 4 * kPiece},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ring_bytes);
    BodyRing ring(c.ring_bytes, c.max_pieces, c.read_bytes, Sha256());
    Pass out = pass_through(ring, body, reads);
    EXPECT_TRUE(out.written == body);
    EXPECT_TRUE(out.digests_match);
    EXPECT_EQ(ring.failure(), std::nullopt);
    // The pieces are the reads cut at every 64 KiB.
    std::vector<std::size_t> pieces;
    std::size_t at = 0;
    for (std::size_t want : reads) {
      std::size_t n = std::min({want, c.room, body.size() - at});
      at += n;
      for (; n > kPiece; n -= kPiece) pieces.push_back(kPiece);
      pieces.push_back(n);
      if (at == body.size()) break;
    }
    EXPECT_EQ(out.settled_sizes, pieces);
    EXPECT_EQ(std::count(out.room_sizes.begin(), out.room_sizes.end(), c.room), std::ssize(out.room_sizes));
  }
}

TEST(BodyRing, APieceAloneIsSettledWithoutAnotherComing) {
  // A body that trickles in: each piece arrives alone and must be written and settled before
  // the next one comes, with nothing but the hashing thread to say that it is hashed.
  BodyRing ring(std::size_t{1} << 20, 64, 4 * BodyRing::kPieceBytes, Sha256());
  struct Hashing {
    BodyRing& ring;
    std::thread thread{[this] { ring.hash_loop(); }};
    ~Hashing() {
      ring.close();
      thread.join();
    }
  } hashing{ring};
  std::array<BodyRing::Settled, 4> settled;
  for (int i = 0; i < 50; ++i) {
    auto room = ring.reserve();
    ASSERT_FALSE(room.empty());
    std::memset(room.data(), i, BodyRing::kPieceBytes);
    ASSERT_TRUE(ring.commit(BodyRing::kPieceBytes));
    std::size_t count = 0;
    while (count == 0) {
      // A wait that lasts its whole limit would find the piece too, but only then.
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(ring.wait(5s), BodyRing::Wait::work) << "piece " << i;
      ASSERT_LT(std::chrono::steady_clock::now() - start, 1s) << "piece " << i;
      std::size_t pieces = 0;
      ring.unwritten(pieces);
      ring.written(pieces);
      count = ring.settle(settled);
    }
    EXPECT_EQ(count, 1u);
  }
}

TEST(BodyRing, ResumedDigestFailureAndClosing) {
  // The digest goes on from the one handed in; a read failure comes after the pieces before it.
  Sha256 prefix;
  prefix.update(std::string_view("abc"));
  BodyRing ring(BodyRing::kPieceBytes, 4, BodyRing::kPieceBytes, prefix);
  std::thread hasher([&] { ring.hash_loop(); });
  auto room = ring.reserve();
  std::memcpy(room.data(), "def", 3);
  ASSERT_TRUE(ring.commit(3));
  ring.fail("connection reset");
  ASSERT_EQ(ring.wait(10s), BodyRing::Wait::work);
  std::size_t pieces = 0;
  EXPECT_EQ(ring.unwritten(pieces).size(), 3u);
  ring.written(pieces);
  std::array<BodyRing::Settled, 2> settled;
  while (ring.settle(settled) == 0) ASSERT_EQ(ring.wait(10s), BodyRing::Wait::work);
  EXPECT_EQ(hex_encode(std::span<const std::uint8_t>(settled[0].running)), sha256_hex("abcdef"));
  EXPECT_EQ(ring.wait(10s), BodyRing::Wait::ended);
  EXPECT_EQ(ring.failure(), "connection reset");
  ring.close();
  hasher.join();

  // Nothing arrives: the wait ends after its limit. Closing frees a reader that waits for room.
  BodyRing full(BodyRing::kPieceBytes, 4, BodyRing::kPieceBytes, Sha256());
  ASSERT_FALSE(full.reserve().empty());
  ASSERT_TRUE(full.commit(BodyRing::kPieceBytes));
  EXPECT_EQ(full.wait(0ms), BodyRing::Wait::work);
  BodyRing idle(BodyRing::kPieceBytes, 4, BodyRing::kPieceBytes, Sha256());
  EXPECT_EQ(idle.wait(20ms), BodyRing::Wait::timeout);
  std::thread waiting([&] { EXPECT_TRUE(full.reserve().empty()); });
  full.close();
  waiting.join();
  EXPECT_FALSE(full.commit(1));
}
