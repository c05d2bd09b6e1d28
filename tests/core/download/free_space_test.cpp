/*
 * Compares the bytes a download needs with the bytes a volume reports, and checks how the space
 * for an image is worked out. The first test passes a query function as third argument, so the
 * boundary and failure cases don't depend on the machine; the second leaves it out and asks the
 * real temp folder.
 */
#include "download/free_space.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace varnel;

TEST(FreeSpace, NeedAgainstWhatTheVolumeReports) {
  auto reports = [](std::uint64_t n) {
    return [n](const std::filesystem::path&) -> os::IoResult<std::uint64_t> { return n; };
  };
  EXPECT_TRUE(ensure_free_space("d", 1000, reports(1000)).has_value());
  EXPECT_TRUE(ensure_free_space("d", 0, reports(0)).has_value());
  // One byte short is refused, while a need equal to the free space passes above.
  auto full = ensure_free_space("d", 1000, reports(999));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(),
            CoreError::make("RK-DL-SPACE").with_param("need_bytes", "1000").with_param("avail_bytes", "999"));
  auto broken = ensure_free_space("d", 1, [](const std::filesystem::path&) -> os::IoResult<std::uint64_t> {
    return std::unexpected(os::custom_error("volume gone"));
  });
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), CoreError::detail("RK-DL-IO", "volume gone"));
}

TEST(FreeSpace, RealQueryAndSaturatingNeed) {
  auto free = query_free_space(std::filesystem::temp_directory_path());
  ASSERT_TRUE(free.has_value()) << free.error().text();
  EXPECT_GT(*free, 0u);
  EXPECT_TRUE(ensure_free_space(std::filesystem::temp_directory_path(), 1).has_value());
  EXPECT_EQ(image_space_need(0), 0u);
  EXPECT_EQ(image_space_need(1000), 1200u);
  // The added fifth rounds down: 1004 / 5 is 200, giving 1204.
  EXPECT_EQ(image_space_need(1004), 1204u);
  EXPECT_EQ(image_space_need(~std::uint64_t{0}), ~std::uint64_t{0});
  // With q = max / 6 the input is 5q and the result 6q, which still fits in 64 bits, so it must be
  // exact and not saturated.
  EXPECT_EQ(image_space_need(~std::uint64_t{0} / 6 * 5), ~std::uint64_t{0} / 6 * 5 + ~std::uint64_t{0} / 6);
}
