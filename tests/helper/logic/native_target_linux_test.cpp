#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "native_target.hpp"
#include "support/pattern_bytes.hpp"
#include "support/temp_dir.hpp"

namespace varnel::helper {
namespace {

bool is_direct(int fd) { return (::fcntl(fd, F_GETFL) & O_DIRECT) != 0; }

std::vector<std::byte> pattern(std::size_t n, unsigned seed) {
  const std::string s = testing_support::pattern_bytes(n, seed);
  const auto* b = reinterpret_cast<const std::byte*>(s.data());
  return {b, b + s.size()};
}

// A descriptor opened for direct I/O takes whole sectors from memory of any alignment (through
// an aligned copy), and a write or read that is not whole sectors goes on through the cache,
// whether that write comes from unaligned memory (the aligned copy is refused) or from
// page-aligned memory (the write itself is refused).
TEST(NativeTargetLinux, DirectIoFromUnalignedMemoryAndPartialSectors) {
  for (const bool tail_page_aligned : {false, true}) {
    SCOPED_TRACE(tail_page_aligned ? "tail from page-aligned memory" : "tail from unaligned memory");
    varnel::testing::TempDir dir("varnel-direct");
    const auto path = dir.path() / "target.img";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_DIRECT, 0600);
    if (fd < 0) GTEST_SKIP() << "no direct I/O on " << path;
    auto target = adopt_native_target(fd, false);

    const auto sectors = pattern(3 * 4096 + 1, 1);  // written from offset 1: never page-aligned
    const auto whole = std::span(sectors).subspan(1);
    ASSERT_TRUE(target->write_all(whole));
    EXPECT_TRUE(is_direct(fd));

    const auto tail_bytes = pattern(100, 2);
    std::unique_ptr<std::byte, decltype(&std::free)> page(
        static_cast<std::byte*>(std::aligned_alloc(4096, 4096)), &std::free);
    ASSERT_TRUE(page);
    std::byte* tail_at = tail_page_aligned ? page.get() : page.get() + 1;
    std::copy(tail_bytes.begin(), tail_bytes.end(), tail_at);
    const std::span<const std::byte> tail(tail_at, tail_bytes.size());
    auto written = target->write_all(tail);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_FALSE(is_direct(fd));

    ASSERT_TRUE(target->sync());
    ASSERT_TRUE(target->seek(SeekOrigin::start, 0));
    std::vector<std::byte> back(whole.size() + tail.size() + 1);
    std::size_t got = 0;
    for (;;) {
      auto n = target->read(std::span(back).subspan(1 + got));
      ASSERT_TRUE(n) << n.error().text();
      if (*n == 0) break;
      got += *n;
    }
    ASSERT_EQ(got, whole.size() + tail.size());
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), back.begin() + 1));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), back.begin() + 1 + static_cast<std::ptrdiff_t>(whole.size())));
  }
}

// Whole sectors read with direct I/O into unaligned memory arrive intact.
TEST(NativeTargetLinux, DirectReadIntoUnalignedMemory) {
  varnel::testing::TempDir dir("varnel-direct-read");
  const auto path = dir.path() / "target.img";
  const auto data = pattern(8 * 4096, 3);
  {
    const int w = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(w, 0);
    ASSERT_EQ(::write(w, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(w);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  if (fd < 0) GTEST_SKIP() << "no direct I/O on " << path;
  auto target = adopt_native_target(fd, false);
  std::vector<std::byte> back(data.size() + 3);
  auto n = target->read(std::span(back).subspan(3, 4 * 4096));
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 4u * 4096);
  EXPECT_TRUE(is_direct(fd));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 4 * 4096, back.begin() + 3));
}

}  // namespace
}  // namespace varnel::helper
