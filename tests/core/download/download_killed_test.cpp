// A download ended abruptly (killed at a random moment while the body streams in, or at a moment
// when its part file has run ahead of its checkpoint) and then asked for again continues from its
// checkpoint: one range request, and the right file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "digest/sha256.hpp"
#include "download/download.hpp"
#include "download/part_state.hpp"
#include "killable_child.hpp"
#include "os/file.hpp"
#include "support/body_tap.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace varnel;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kSize = 24ull << 20;
// The aimed kills below let the body through one of the test server's blocks at a time.
constexpr std::uint64_t kBlock = varnel::testing::kGeneratedBlock;

void body_bytes(std::uint64_t off, char* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t x = (off + i) * 0x9E3779B97F4A7C15ull;
    out[i] = static_cast<char>(x >> 56);
  }
}

std::string body_sha256() {
  Sha256 h;
  std::string chunk(1 << 20, '\0');
  for (std::uint64_t off = 0; off < kSize; off += chunk.size()) {
    body_bytes(off, chunk.data(), chunk.size());
    h.update(chunk);
  }
  return h.hex();
}

std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// What the child has left: the checkpoint's byte count and the part file's length.
struct Left {
  std::uint64_t checkpoint = 0;
  std::uint64_t part = 0;
};

Left left_by(const fs::path& dest) {
  auto state = parse_part_state(os::read_file(state_path(dest)).value_or(""));
  return {state ? state->downloaded : 0, size_of(part_path(dest))};
}

// Waits until the child has written its first checkpoint; false when it ended before, or wrote
// none within a minute.
bool wait_first_checkpoint(varnel::testing::KillableChild& child, const fs::path& dest) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (left_by(dest).checkpoint == 0) {
    if (!child.running() || std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(DownloadKilled, ResumesFromItsCheckpointWithOneRangeRequest) {
  varnel::testing::TempDir tmp{"varnel-dl-kill"};
  varnel::testing::HttpTestServer server;
  const std::string url = server.url("/os.img");
  const std::string sha = body_sha256();

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_ms(0, 80);
  std::uniform_int_distribution<int> glance_us(0, 2000);
  // Two kills at a random moment; then kills aimed at a moment when the part file is ahead of its
  // checkpoint (the child stopped, looked at, and killed or let go on), until one leaves it so.
  constexpr int kRandomKills = 2;
  constexpr int kMostKills = 6;
  int ahead = 0;
  for (int round = 0; round < kMostKills && (round < kRandomKills || ahead == 0); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path dest = tmp.path() / ("os" + std::to_string(round) + ".img");
    // The server holds the body's last block until the child is killed, so the child cannot
    // finish first however long this thread is kept waiting. It waits 2 ms before each block
    // besides, which spreads the random moments below over the transfer.
    varnel::testing::BodyTap tap;
    varnel::testing::Route route;
    route.generated_size = kSize;
    route.generate = tap.wrap([](std::uint64_t off, char* out, std::size_t n) {
      std::this_thread::sleep_for(2ms);
      body_bytes(off, out, n);
    });
    server.set("/os.img", route);
    tap.let_through(round < kRandomKills ? kSize - kBlock : kBlock);

    varnel::testing::KillableChild child;
    ASSERT_TRUE(child.start(VARNEL_DOWNLOAD_CHILD, {url, dest.string(), std::to_string(kSize), sha}));
    ASSERT_TRUE(wait_first_checkpoint(child, dest)) << "no checkpoint while the download ran";
    if (round < kRandomKills) {
      // Once the first checkpoint exists, let it run on for a while, then end it.
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    } else {
      // One block at a time: glance at the child at random moments while it takes the block in,
      // until it is seen ahead of its checkpoint (and killed so) or has settled the whole block.
      bool seen_ahead = false;
      for (std::uint64_t through = kBlock; !seen_ahead && through < kSize; through += kBlock) {
        tap.let_through(through);
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        for (;;) {
          std::this_thread::sleep_for(std::chrono::microseconds(glance_us(random)));
          ASSERT_TRUE(child.pause()) << "the download ended before it was killed";
          const Left seen = left_by(dest);
          if (seen.checkpoint > 0 && seen.part > seen.checkpoint) {
            seen_ahead = true;
            break;
          }
          child.resume();
          if (seen.checkpoint == through) break;
          ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the child took in no block for a minute";
        }
      }
    }
    ASSERT_TRUE(child.running()) << "the download ended before it was killed";
    child.kill();
    tap.open();

    const Left left = left_by(dest);
    ASSERT_GT(left.checkpoint, 0u);
    ASSERT_GE(left.part, left.checkpoint);
    if (left.part > left.checkpoint) ++ahead;

    server.clear_requests();
    Status again = download_resumable(url, dest, kSize, sha, nullptr, 5000ms, 5000ms);
    ASSERT_TRUE(again.has_value()) << again.error().debug();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers["range"], "bytes=" + std::to_string(left.checkpoint) + "-");
    auto file = os::read_file(dest);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size(), kSize);
    EXPECT_EQ(sha256_hex(*file), sha);
    EXPECT_FALSE(fs::exists(part_path(dest)));
  }
  // The resume from a part file longer than its checkpoint has really been taken.
  EXPECT_GE(ahead, 1);
}
