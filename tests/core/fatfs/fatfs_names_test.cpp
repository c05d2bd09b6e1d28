// Short names, long-name slots, checksums, directory-entry layout and DOS time stamps.

#include <gtest/gtest.h>

#include "core/fatfs/fat_image.hpp"
#include "core/fatfs/fat_texts.hpp"
#include "fatfs/dir_slot.hpp"
#include "fatfs/dos_time.hpp"
#include "fatfs/short_name.hpp"

namespace varnel::fatfs {
namespace {

using testing::sname;

// A name that fits eight plus three characters is stored in capitals without a long name, even
// when its case changes. A longer one is cut to at most six characters, ~1 and three of the
// extension: identitys has nine characters and becomes IDENTI~1, and claim.json loses the n of its
// extension.
TEST(ShortNames, PlanTheFourPresetNamesAndOthers) {
  struct Case {
    std::string name;
    const char* short_name;
    bool long_name;
  };
  const Case cases[] = {
      {"api_base.txt", "API_BASETXT", false},
      {"claim.json", "CLAIM~1 JSO", true},
      {"network.json", "NETWOR~1JSO", true},
      {"identity.json", "IDENTI~1JSO", true},
      {"identity", "IDENTITY   ", false},
      {"quilmere", "QUILMERE   ", false},
      {"abc.", "ABC        ", false},
      {"identitys", "IDENTI~1   ", true},
      {"$%'-_@~`.!()", "$%'-_@~`!()", false},
      {"{}^#&.txt", "{}^#&   TXT", false},
      {std::string(60, 'a') + ".txt", "AAAAAA~1TXT", true},
  };
  for (const auto& c : cases) {
    auto plan = plan_short_name(c.name);
    ASSERT_TRUE(plan) << c.name;
    EXPECT_EQ(sname(plan->short_name), c.short_name) << c.name;
    EXPECT_EQ(plan->long_name.has_value(), c.long_name) << c.name;
    if (c.long_name) { EXPECT_EQ(*plan->long_name, c.name); }
  }
}

TEST(ShortNames, RefuseNamesThatCannotBeRepresented) {
  // The longest accepted name has 64 characters, as 60 letters plus .txt in the test above; 61
  // plus 4 is one too many. The others fail on a second dot, a leading dot, a space, emptiness or
  // a character outside the accepted set.
  for (const std::string& name : {std::string(61, 'a') + ".txt", std::string("a.b.c"), std::string(".profile"),
                                 std::string("my file.txt"), std::string(""), std::string("caf\xC3\xA9.txt"),
                                 std::string("a+b.txt"), std::string("a/b"), std::string(".")}) {
    auto plan = plan_short_name(name);
    ASSERT_FALSE(plan) << name;
    EXPECT_EQ(plan.error(), CoreError::detail("RK-INJECT-INVALID", "file name not representable: " + name));
  }
}

TEST(ShortNames, DisplayAndChecksum) {
  EXPECT_EQ(short_name_display(short_name_from("API_BASETXT")), "API_BASE.TXT");
  EXPECT_EQ(short_name_display(short_name_from("QUILMERE   ")), "QUILMERE");
  EXPECT_EQ(short_name_display(short_name_from("..")), "..");
  EXPECT_EQ(short_name_display(short_name_from("A B     C  ")), "A B.C");
  // The stored byte C9 is taken as code point U+00C9 and written as the two UTF-8 bytes C3 89.
  EXPECT_EQ(short_name_display(short_name_from("CAF\xC9    TXT")), "CAF\xC3\x89.TXT");
  // The checksum turns the sum right by one bit before each further byte is added, keeping eight
  // bits: C is 67, turned right 161, plus L (76) 237, and so on to 236. Padding counts too.
  EXPECT_EQ(short_name_checksum(short_name_from("CLAIM~1 JSO")), 236);
  EXPECT_EQ(short_name_checksum(short_name_from("API_BASETXT")), 92);
}

TEST(DirSlots, ShortEntryLayout) {
  // The bytes within each number differ, so a swapped byte order shows. Cluster 0x12345 is split
  // into 0x1 at offset 20 and 0x2345 at offset 26.
  const DirSlot s = make_dir_entry(short_name_from("CLAIM~1 JSO"), kAttrArchive, 0x12345, 0x01020304, 0xABCD, 0x5A21);
  auto at = [&](std::size_t o, std::size_t w) { return testing::get_le(s, o, w); };
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()), 11), "CLAIM~1 JSO");
  EXPECT_EQ(at(11, 1), 0x20u);
  EXPECT_EQ(at(12, 1), 0u);
  EXPECT_EQ(at(13, 1), 0u);
  for (std::size_t o : {14, 22}) EXPECT_EQ(at(o, 2), 0xABCDu);
  for (std::size_t o : {16, 18, 24}) EXPECT_EQ(at(o, 2), 0x5A21u);
  EXPECT_EQ(at(20, 2), 0x1u);
  EXPECT_EQ(at(26, 2), 0x2345u);
  EXPECT_EQ(at(28, 4), 0x01020304u);
}

TEST(DirSlots, LongNameSlotsPartNFirst) {
  const ShortName sn = short_name_from("ABCDEF~1TXT");
  const std::uint8_t sum = short_name_checksum(sn);

  // 13 units: one slot, no terminator.
  auto one = make_lfn_entries("abcdefghi.txt", sn);
  ASSERT_EQ(one.size(), 1u);
  // 0x40 marks the last part and the low bits give its number, so a single slot carries 0x41 and
  // the first of two 0x42.
  EXPECT_EQ(one[0][0], std::byte{0x41});
  EXPECT_EQ(one[0][11], std::byte{0x0F});
  EXPECT_EQ(one[0][12], std::byte{0});
  EXPECT_EQ(one[0][13], std::byte{sum});
  EXPECT_EQ(testing::get_le(one[0], 26, 2), 0u);
  auto units = lfn_entry_units(one[0]);
  EXPECT_EQ(std::u16string(units.begin(), units.end()), u"abcdefghi.txt");

  // 14 units: the slot written first holds the last unit, a 0x0000 and eleven 0xFFFF.
  auto two = make_lfn_entries("abcdefghij.txt", sn);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0][0], std::byte{0x42});
  EXPECT_EQ(two[1][0], std::byte{0x01});
  auto last = lfn_entry_units(two[0]);
  EXPECT_EQ(last[0], u't');
  EXPECT_EQ(last[1], 0x0000);
  for (std::size_t i = 2; i < 13; ++i) EXPECT_EQ(last[i], 0xFFFF) << i;
  auto first = lfn_entry_units(two[1]);
  EXPECT_EQ(std::u16string(first.begin(), first.end()), u"abcdefghij.tx");
  for (const auto& s : two) EXPECT_EQ(s[13], std::byte{sum});
}

TEST(DosTime, FromUnixSecondsInUtc) {
  struct Case {
    std::uint64_t unix;
    std::uint16_t date;
    std::uint16_t time;
  };
  // Dates are (year - 1980) x 512 + month x 32 + day, times are hour x 2048 + minute x 32 + second
  // / 2. For 2024-02-29 12:34:56 this gives 22528 + 64 + 29 = 22621 and 24576 + 1088 + 28 = 25692.
  const Case cases[] = {
      {0, 33, 0},                       // before 1980: year 0, the true month and day
      {315532800, 33, 0},               // 1980-01-01
      {1709210096, 22621, 25692},       // 2024-02-29 12:34:56
      {4354819199, 65439, 49021},       // 2107-12-31 23:59:59
      {7263216000, 65121, 0},           // 2200-03-01: year held at 127
      {86400 * 59 + 3661, 3 * 32 + 1, 2048 + 32 + 0},  // 1970-03-01 01:01:01
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos_time_date(c.unix), (DosTimeDate{c.time, c.date})) << c.unix;
  }
}

}  // namespace
}  // namespace varnel::fatfs
