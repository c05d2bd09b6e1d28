/*
 * Feeds hand-built byte buffers to the parsers of disk replies and compares what they return. Each
 * parser takes a buffer and, separately, the number of bytes that count as the reply, so a case
 * can cut a reply short or claim more than the buffer holds without building new bytes. The tests
 * pin the exact byte at which a field becomes readable. Too short a reply gives an empty list,
 * false or no value, depending on the parser.
 */
#include "enumerate/replies.hpp"

#include <gtest/gtest.h>

#include "core/enumerate/bytes.hpp"

namespace varnel {
namespace {

using testing::Bytes;
using testing::kEfiGuid;
using testing::put_bytes;
using testing::put_u32;
using testing::put_u64;

// The cases fix the layout: an 8-byte header with the count at 0, then entries 24 bytes apart that
// begin with the 4-byte disk number. The second number fills bytes 32 to 35, so a length of 35
// yields {2} and 36 yields {2, 1}. The rest of an entry need not be there, and repeats are kept in
// order.
TEST(DiskExtents, CountAndReplyLengthBothLimit) {
  Bytes three = testing::extents_bytes({2, 1, 2});
  struct Case {
    const char* name;
    Bytes reply;
    std::size_t length;
    std::vector<std::uint32_t> disks;
  };
  Bytes big_count = testing::extents_bytes({4});
  // Only the count is overwritten; the buffer still holds a single entry, so the reply's length
  // has to end the walk.
  put_u32(big_count, 0, 0xFFFFFFFF);
  const Case cases[] = {
      {"three with a repeat", three, three.size(), {2, 1, 2}},
      {"shorter than 8", three, 7, {}},
      {"count 0", testing::extents_bytes({}), 8, {}},
      {"header only", three, 8, {}},
      {"first number complete", three, 12, {2}},
      {"second number one byte short", three, 8 + 24 + 3, {2}},
      {"second number complete", three, 8 + 24 + 4, {2, 1}},
      {"count beyond the reply", big_count, big_count.size(), {4}},
      {"length beyond the buffer", three, 5000, {2, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_disk_extents(c.reply, c.length), c.disks) << c.name;
}

// A GPT layout reply with `count` partitions whose bytes are zero except the GUID placed at `at`.
Bytes layout(std::uint32_t style, std::uint32_t count, std::size_t size, std::size_t guid_at) {
  Bytes b(size, 0);
  put_u32(b, 0, style);
  put_u32(b, 4, count);
  // The GUID is written only if its 16 bytes fit, so a position too near the end leaves the buffer
  // without one.
  if (guid_at + 16 <= size) put_bytes(b, guid_at, kEfiGuid);
  return b;
}

// The GUID is looked for at 88 and then every 112 bytes, as far as the count and the length allow.
// An entry is compared only when its 16 bytes are complete: 88 + 16 = 104, 200 + 16 = 216, 312 +
// 16 = 328. A GUID at 80 or 224 is therefore not found.
TEST(EfiLayoutTest, ComparesAtTheFixedOffsetsAndBoundaries) {
  struct Case {
    const char* name;
    Bytes reply;
    std::size_t length;
    bool system;
  };
  const Case cases[] = {
      {"guid at 88", layout(1, 1, 104, 88), 104, true},
      {"one byte short of 104", layout(1, 1, 104, 88), 103, false},
      {"55 bytes never pass", layout(1, 1, 104, 88), 55, false},
      {"56 bytes pass the length check but hold no entry", layout(1, 1, 104, 88), 56, false},
      {"mbr", layout(0, 1, 104, 88), 104, false},
      {"count 0", layout(1, 0, 104, 88), 104, false},
      {"documented place of the first type (80)", layout(1, 1, 8192, 80), 8192, false},
      {"documented second entry (80 + 144)", layout(1, 2, 8192, 224), 8192, false},
      {"second step at 200", layout(1, 2, 216, 200), 216, true},
      {"second step cut at 215", layout(1, 2, 216, 200), 215, false},
      {"second step beyond the count", layout(1, 1, 216, 200), 216, false},
      {"third step at 312", layout(1, 3, 328, 312), 328, true},
      {"length capped at the buffer", layout(1, 1, 104, 88), 9000, true},
  };
  for (const Case& c : cases) EXPECT_EQ(layout_has_efi_system_partition(c.reply, c.length), c.system) << c.name;
}

TEST(Capacity, LengthThenGeometry) {
  Bytes len(8, 0);
  EXPECT_EQ(capacity_from_length_info(len, 8), 0u);  // a length of 0 is a length
  put_u64(len, 0, 31914983424ull);
  EXPECT_EQ(capacity_from_length_info(len, 8), 31914983424ull);
  EXPECT_EQ(capacity_from_length_info(len, 7), std::nullopt);

  Bytes geo(32, 0);
  EXPECT_EQ(capacity_from_geometry_ex(geo, 32), std::nullopt);  // DiskSize 0 means unknown
  // The size is the 8 bytes at offset 24, so 32 bytes are the least that hold it and 31 give no
  // value.
  put_u64(geo, 24, 64021856256ull);
  EXPECT_EQ(capacity_from_geometry_ex(geo, 32), 64021856256ull);
  EXPECT_EQ(capacity_from_geometry_ex(geo, 31), std::nullopt);
}

// What the held disk answers about its number: only a disk's answer counts.
TEST(DeviceNumber, ADiskAnswersWithItsNumber) {
  Bytes reply(12, 0);
  put_u32(reply, 0, 7);  // FILE_DEVICE_DISK
  put_u32(reply, 4, 3);
  EXPECT_EQ(device_number_from_reply(reply, 12), 3u);
  // The number itself ends at byte 8, but a reply shorter than 12 bytes is refused as a whole.
  EXPECT_EQ(device_number_from_reply(reply, 11), std::nullopt);
  put_u32(reply, 0, 2);  // FILE_DEVICE_CD_ROM
  EXPECT_EQ(device_number_from_reply(reply, 12), std::nullopt);
}

}  // namespace
}  // namespace varnel
