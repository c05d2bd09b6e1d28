/*
 * Feeds hand-built storage descriptors to the parser and checks the model, serial, bus type and
 * removable flag that come out. Further tests go one level down, to reading a single text by its
 * offset, and to the table that turns a bus type and the removable flag into a MediaBus. Offsets
 * and lengths come from the device, so many cases point outside the reply and must give nothing
 * rather than read there.
 */
#include "enumerate/descriptor.hpp"

#include <gtest/gtest.h>

#include "core/enumerate/bytes.hpp"

namespace varnel {
namespace {

using testing::Bytes;
using testing::descriptor_bytes;
using testing::put_bytes;
using testing::put_u32;

TEST(StorageDescriptor, ModelSerialBusAndRemovable) {
  struct Case {
    const char* name;
    testing::DescriptorSpec spec;
    std::string model;
    std::optional<std::string> serial;
  };
  // Vendor and product are trimmed and joined by one space, with a fixed name when both are blank.
  // A blank serial counts as absent. Trimming also covers the ideographic space (E3 80 80), and a
  // broken UTF-8 byte becomes the replacement character (EF BF BD).
  const Case cases[] = {
      {"both", {true, 7, "  SanDisk ", "Ultra  ", " 4C53000 "}, "SanDisk Ultra", "4C53000"},
      {"product only", {false, 17, nullptr, "Samsung SSD 980", nullptr}, "Samsung SSD 980", std::nullopt},
      {"vendor only", {false, 11, "WDC", nullptr, "X"}, "WDC", "X"},
      {"neither", {true, 12, nullptr, nullptr, nullptr}, "Unknown Media", std::nullopt},
      {"blank texts", {true, 7, "   ", "\t", "    "}, "Unknown Media", std::nullopt},
      {"ideographic space serial", {true, 7, "A", "B", "\xE3\x80\x80 SN1\xE3\x80\x80"}, "A B", "SN1"},
      {"invalid utf-8", {true, 7, "Ven\xFF", "Prod", nullptr}, "Ven\xEF\xBF\xBD Prod", std::nullopt},
  };
  for (const Case& c : cases) {
    Bytes b = descriptor_bytes(c.spec);
    auto info = parse_storage_descriptor(b, b.size());
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->model, c.model) << c.name;
    EXPECT_EQ(info->serial, c.serial) << c.name;
    EXPECT_EQ(info->bus_type, c.spec.bus_type) << c.name;
    EXPECT_EQ(info->removable, c.spec.removable) << c.name;
  }
}

TEST(StorageDescriptor, TooShortReplyGivesNothing) {
  // The fixed header is 36 bytes, so 35 is refused and 36 is enough even with no texts.
  Bytes b(36, 0);
  EXPECT_FALSE(parse_storage_descriptor(b, 35));
  EXPECT_FALSE(parse_storage_descriptor(std::span<const std::uint8_t>(b.data(), 35), 36));  // length capped
  auto info = parse_storage_descriptor(b, 36);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->model, "Unknown Media");
}

TEST(StorageDescriptor, RemovableIsAnyNonZeroByte) {
  Bytes b = descriptor_bytes({});
  // Neither 1 nor an odd number, so a test for equality with 1 or for the lowest bit would fail
  // here.
  b[10] = 0x80;
  EXPECT_TRUE(parse_storage_descriptor(b, b.size())->removable);
}

TEST(DescriptorText, OffsetsAndTermination) {
  // Byte 26 holds the NUL that ends "  hi  ", while "tail" fills bytes 36 to 39 and runs to the
  // very end.
  Bytes b(40, 0);
  put_bytes(b, 0, "AB");  // text at byte 0 that offset 0 must never reach
  put_bytes(b, 20, "  hi  ");
  b[26] = 0;
  put_bytes(b, 36, "tail");  // no NUL before the end
  struct Case {
    std::uint32_t offset;
    std::size_t length;
    std::optional<std::string> text;
  };
  // With length 26 the last readable byte is 25, so the NUL is out of reach and the text is
  // refused. Offset 22 points past the leading spaces and still gives "hi"; offset 26 lands on the
  // NUL itself.
  const Case cases[] = {
      {0, 40, std::nullopt},   {20, 40, "hi"},          {20, 26, std::nullopt},  // NUL cut off by length
      {36, 40, std::nullopt},  {40, 40, std::nullopt},  {41, 40, std::nullopt},
      {0xFFFFFFFF, 40, std::nullopt}, {26, 40, std::nullopt},  // empty text
      {22, 40, "hi"},
  };
  for (const Case& c : cases) EXPECT_EQ(descriptor_text(b, c.length, c.offset), c.text) << c.offset << "/" << c.length;
}

TEST(StorageDescriptor, SerialOffsetPastReplyOrFieldTwentyIgnored) {
  Bytes b = descriptor_bytes({true, 7, "V", "P", nullptr});
  // The reply is only 40 bytes long: the header, then "V" and "P" with their NULs. A bad serial
  // offset costs just the serial, and the model is still read.
  put_u32(b, 24, 5000);
  put_u32(b, 20, 36);  // the revision offset is not read
  auto info = parse_storage_descriptor(b, b.size());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->serial, std::nullopt);
  EXPECT_EQ(info->model, "V P");
}

TEST(BusTable, EveryRowAndBothRemovableFlags) {
  struct Row {
    std::uint32_t type;
    MediaBus fixed, removable;
  };
  // The removable flag changes only the rows that are internal when fixed: they become unknown.
  // USB and card reader types keep their bus either way, and 0xFFFFFFFF behaves like the internal
  // rows.
  const Row rows[] = {
      {0, MediaBus::unknown, MediaBus::unknown},     {1, MediaBus::internal, MediaBus::unknown},
      {3, MediaBus::internal, MediaBus::unknown},    {7, MediaBus::usb, MediaBus::usb},
      {8, MediaBus::internal, MediaBus::unknown},    {11, MediaBus::internal, MediaBus::unknown},
      {12, MediaBus::sd_reader, MediaBus::sd_reader}, {13, MediaBus::sd_reader, MediaBus::sd_reader},
      {14, MediaBus::unknown, MediaBus::unknown},    {15, MediaBus::unknown, MediaBus::unknown},
      {17, MediaBus::internal, MediaBus::unknown},   {0xFFFFFFFF, MediaBus::internal, MediaBus::unknown},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(bus_from_type(r.type, false), r.fixed) << r.type;
    EXPECT_EQ(bus_from_type(r.type, true), r.removable) << r.type;
  }
}

}  // namespace
}  // namespace varnel
