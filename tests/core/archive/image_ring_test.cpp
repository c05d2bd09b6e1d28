#include "archive/image_ring.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/pattern_bytes.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace varnel::archive {
namespace {

std::string pattern(std::size_t n) { return testing_support::pattern_bytes(n, 7); }

std::string text_of(std::span<const std::byte> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

struct RingFixture {
  varnel::testing::TempDir tmp{"varnel-ring"};
  std::string image;
  ImageArchive archive;

  static ImageArchive open(const std::filesystem::path& p, std::uint64_t n) { return *open_image_archive(p, n); }
  RingFixture(std::size_t n, bool damage_last_byte)
      : image(pattern(n)), archive(make(tmp.path() / "i.zip", image, damage_last_byte)) {}

  static ImageArchive make(const std::filesystem::path& p, const std::string& image, bool damage) {
    auto zip = varnel::testing::build_zip({{"os.img", image, false}});
    if (damage) zip.bytes[zip.data_offsets[0] + image.size() - 1] ^= 0x01;
    varnel::testing::write_bytes(p, zip.bytes);
    return open(p, image.size());
  }
};

// Small buffers so that a few megabytes go round the ring many times.
constexpr std::size_t kBuf = 65536;

TEST(ImageRing, EveryConsumerSeesTheWholeImageInOrder) {
  RingFixture f(3 * 1048576 + 123, false);
  ImageRing ring(f.archive, 2, kBuf, 3);
  std::string slow_copy;
  std::thread slow([&] {
    for (;;) {
      auto p = ring.next(1);
      if (!p.bytes.empty()) slow_copy += text_of(p.bytes);
      if (p.end() || p.error || p.stopped) return;
      std::this_thread::yield();
      ring.done(1);
    }
  });
  std::string fast_copy;
  for (;;) {
    auto p = ring.next(0);
    ASSERT_EQ(p.error, nullptr);
    if (p.end()) break;
    fast_copy += text_of(p.bytes);
    ring.done(0);
  }
  slow.join();
  EXPECT_EQ(fast_copy, f.image);
  EXPECT_EQ(slow_copy, f.image);
}

TEST(ImageRing, ReadFailureComesAfterEveryPieceReadBeforeIt) {
  RingFixture f(1048576, true);  // the CRC no longer matches: the failure comes at the end
  ImageRing ring(f.archive, 1, kBuf, 4);
  std::size_t bytes = 0;
  for (;;) {
    auto p = ring.next(0);
    ASSERT_FALSE(p.end()) << "a damaged entry never ends cleanly";
    if (p.error != nullptr) break;
    bytes += p.bytes.size();
    ring.done(0);
  }
  EXPECT_EQ(bytes, f.image.size());
}

TEST(ImageRing, StoppingWithTheRingFullEndsEveryone) {
  RingFixture f(2 * 1048576, false);
  auto ring = std::make_unique<ImageRing>(f.archive, 2, kBuf, 4);
  // Consumer 1 never takes anything, so the reader waits on a full ring; consumer 0 waits too
  // once it has drained the four buffers.
  std::thread waiting([&] {
    for (;;) {
      auto p = ring->next(0);
      if (p.stopped) return;
      ring->done(0);
    }
  });
  auto p = ring->next(1);
  EXPECT_FALSE(p.stopped);
  ring->stop();
  waiting.join();
  EXPECT_TRUE(ring->next(1).stopped);
  ring.reset();  // joins the reader: no hang
}

}  // namespace
}  // namespace varnel::archive
