// Listing, lookups and adding entries on the fixed root, a FAT32 root chain and subdirectories.

#include <gtest/gtest.h>

#include "core/fatfs/fat_image.hpp"
#include "core/fatfs/fat_texts.hpp"
#include "core/fatfs/memory_target.hpp"
#include "fatfs/directory.hpp"
#include "fatfs/fat_table.hpp"

namespace varnel::fatfs {
namespace {

using testing::MemoryTarget;

using testing::sname;
using testing::detail_of;

// Builds a volume in memory and opens it for a test. The members are set up in the order they are
// declared, and that order must stay, because target needs the image and medium needs target. A
// volume that fails to open is recorded as a failure but does not stop the test, and `volume` then
// keeps its defaults.
struct Vol {
  explicit Vol(const testing::ImageSpec& spec) : image(testing::make_image(spec)), target(image.bytes, 512, image.size), medium(target, 512) {
    auto v = open_fat_volume(medium);
    EXPECT_TRUE(v);
    if (v) volume = *v;
  }
  // Writes slots straight into the directory's slot `index`, bypassing the engine.
  void put(const DirLoc& dir, std::size_t index, const DirSlot& slot) {
    // The offsets count from the start of the medium, so they index the target's bytes directly.
    // at() throws for a slot the directory does not have, before anything is changed.
    auto offsets = *dir_slot_offsets(medium, volume, dir);
    std::copy(slot.begin(), slot.end(), target.bytes.begin() + static_cast<std::ptrdiff_t>(offsets.at(index)));
    // The bytes changed without the medium taking part, so a sector it still holds would hide the
    // new slot.
    medium.drop_cache();
  }
  std::vector<DirEntryInfo> list(const DirLoc& dir) { return *read_dir_entries(medium, volume, dir); }
  Status add(const DirLoc& dir, std::string_view name, std::uint32_t cluster = 0) {
    // Names must be ones that plan_short_name accepts, since the plan is unwrapped unchecked. Date
    // 33 is 1980-01-01: year 0, month 1 times 32, plus day 1.
    return add_dir_entry(medium, volume, dir, *plan_short_name(name), kAttrArchive, cluster, 0, 0, 33);
  }

  testing::Image image;
  MemoryTarget target;
  FatMedium medium;
  FatVolume volume;
};

// `short11` is the stored form: eight characters for the base and three for the extension, padded
// with spaces and without a dot.
DirSlot file(const char* short11, std::uint32_t cluster = 0) {
  return make_dir_entry(short_name_from(short11), kAttrArchive, cluster, 0, 0, 33);
}
DirSlot deleted(DirSlot s) {
  s[0] = kSlotDeleted;
  return s;
}

TEST(Directory, ListsLongNamesOnlyWhenTheirSlotsAreIntact) {
  Vol v({});
  const DirLoc root = v.volume.root;
  const ShortName good = short_name_from("CLAIM~1 JSO");
  auto lfn = make_lfn_entries("claim.json", good);
  // Fifteen characters need two slots of thirteen, and make_lfn_entries returns the last part
  // first, so writing two[1] before two[0] breaks the order.
  auto two = make_lfn_entries("abcdefghij.json", short_name_from("ABCDEF~1JSO"));
  std::size_t i = 0;
  v.put(root, i++, make_dir_entry(short_name_from("BOOT       "), 0x08, 0, 0, 0, 0));  // volume label
  v.put(root, i++, lfn[0]);
  v.put(root, i++, make_dir_entry(good, kAttrArchive, 0, 0, 0, 0));  // intact
  v.put(root, i++, lfn[0]);
  v.put(root, i++, file("OTHER   JSO"));  // checksum of another short name
  v.put(root, i++, two[1]);
  v.put(root, i++, two[0]);
  v.put(root, i++, file("ABCDEF~1JSO"));  // parts out of sequence
  v.put(root, i++, lfn[0]);
  v.put(root, i++, deleted(file("X          ")));
  v.put(root, i++, file("CLAIM~1 JSO"));  // deleted slot between: long name dropped
  v.put(root, i++, DirSlot{});           // end of directory
  v.put(root, i++, file("HIDDEN     "));

  auto entries = v.list(root);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(sname(entries[0].short_name), "BOOT       ");
  EXPECT_EQ(entries[0].attr, 0x08);
  EXPECT_EQ(entries[1].long_name, std::optional<std::string>("claim.json"));
  EXPECT_EQ(entries[1].slots, (std::vector<std::uint64_t>{root.offset + 32, root.offset + 64}));
  EXPECT_EQ(entries[2].long_name, std::nullopt);
  EXPECT_EQ(entries[3].long_name, std::nullopt);
  EXPECT_EQ(entries[4].long_name, std::nullopt);
  // Slot 10 holds the short entry alone: the long-name slot 8 belongs to no entry once slot 9 has
  // cut it off.
  EXPECT_EQ(entries[4].slots, (std::vector<std::uint64_t>{root.offset + 10 * 32}));
}

TEST(Directory, FindsLongNamesBeforeShortNames) {
  Vol v({});
  const DirLoc root = v.volume.root;
  // "api_base.txt" as the long name of another file, listed after the short name that reads the same.
  v.put(root, 0, file("API_BASETXT", 7));
  auto lfn = make_lfn_entries("api_base.txt", short_name_from("API_BA~1TXT"));
  v.put(root, 1, lfn[0]);
  v.put(root, 2, file("API_BA~1TXT", 9));
  // Both entries read as this name without regard to case. Cluster 9 shows that the long name won,
  // though the short-name entry with cluster 7 comes first in the directory.
  auto hit = find_dir_entry(v.medium, v.volume, root, "API_Base.TXT");
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ((*hit)->first_cluster, 9u);
  auto by_short = find_dir_entry(v.medium, v.volume, root, "api_ba~1.txt");
  ASSERT_TRUE(by_short && *by_short);
  EXPECT_EQ((*by_short)->first_cluster, 9u);
  auto none = find_dir_entry(v.medium, v.volume, root, "claim.json");
  // A missing name is a successful lookup with an empty value, not an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(Directory, ChoosesTheFirstFreeAliasDigit) {
  Vol v({});
  const DirLoc root = v.volume.root;
  v.put(root, 0, file("CLAIM~1 JSO"));
  v.put(root, 1, file("CLAIM~1 TXT"));  // another extension does not block
  ASSERT_TRUE(v.add(root, "claim.json"));
  auto hit = *find_dir_entry(v.medium, v.volume, root, "claim.json");
  ASSERT_TRUE(hit);
  EXPECT_EQ(sname(hit->short_name), "CLAIM~2 JSO");

  // claim.json took slots 2 and 3 with alias ~2, so the digits 3 to 9 go to slots 4 to 10. With ~1
  // to ~9 all in use, no alias is left.
  for (char d = '3'; d <= '9'; ++d) {
    std::string n = "CLAIM~1 JSO";
    n[6] = d;
    v.put(root, 4 + static_cast<std::size_t>(d - '3'), file(n.c_str()));
  }
  v.put(root, 11, file("X3         "));
  auto full = v.add(root, "claim.json");
  ASSERT_FALSE(full);
  EXPECT_EQ(detail_of(full.error()), "RK-INJECT-FS: short-name alias space exhausted");

  // x3 fits 8.3 and so has no digit to vary; a clash ends in an error.
  auto taken = v.add(root, "x3");
  ASSERT_FALSE(taken);
  EXPECT_EQ(detail_of(taken.error()), "RK-INJECT-FS: short name already exists");
}

TEST(Directory, FullFixedRootFailsBeforeWriting) {
  Vol v({.root_entries = 16});
  const DirLoc root = v.volume.root;
  // Padding and then cutting to eleven characters gives F0 to F14 the same stored length.
  for (std::size_t i = 0; i < 15; ++i) v.put(root, i, file(("F" + std::to_string(i) + "         ").substr(0, 11).c_str()));
  v.target.writes.clear();
  auto r = v.add(root, "claim.json");  // needs 2 slots, 1 left
  ASSERT_FALSE(r);
  EXPECT_EQ(detail_of(r.error()), "RK-INJECT-FS: fixed root directory full");
  EXPECT_TRUE(v.target.writes.empty());
  ASSERT_TRUE(v.add(root, "api_base.txt"));  // 1 slot fits
  EXPECT_EQ(v.list(root).size(), 16u);

  // Laid out as FAT32 but counted as FAT16: an empty fixed root, nothing is ever written.
  Vol odd({.clusters = 5000, .fat32_layout = true});
  // The cluster count decides the type: 5000 lies below the 65525 at which FAT32 starts, whatever
  // the layout says.
  ASSERT_FALSE(odd.volume.fat32);
  odd.target.writes.clear();
  auto none = odd.add(odd.volume.root, "quilmere");
  ASSERT_FALSE(none);
  EXPECT_EQ(detail_of(none.error()), "RK-INJECT-FS: fixed root directory full");
  EXPECT_TRUE(odd.target.writes.empty());
}

TEST(Directory, ChainDirectoryGrowsAndKeepsNewEntriesVisible) {
  // FAT32 root in cluster 2, one 512-byte cluster of 16 slots: 15 used, then the end mark.
  Vol v({.clusters = 65600, .fat32_layout = true});
  const DirLoc root = v.volume.root;
  ASSERT_TRUE(root.chain);
  for (std::size_t i = 0; i < 15; ++i) v.put(root, i, file(("F" + std::to_string(i) + "         ").substr(0, 11).c_str()));
  ASSERT_TRUE(v.add(root, "claim.json"));
  auto offsets = *dir_slot_offsets(v.medium, v.volume, root);
  ASSERT_EQ(offsets.size(), 32u);  // grew by one cluster
  // A pair of slots is needed and the old cluster has one left, so both go to the new cluster 3.
  EXPECT_EQ(offsets[16], v.volume.cluster_offset(3));
  auto entries = v.list(root);
  ASSERT_EQ(entries.size(), 16u);
  EXPECT_EQ(entries.back().long_name, std::optional<std::string>("claim.json"));
  EXPECT_EQ(entries.back().slots, (std::vector<std::uint64_t>{offsets[16], offsets[17]}));
  EXPECT_EQ(v.target.bytes[offsets[15]], kSlotDeleted);  // the old end mark no longer hides them
  EXPECT_EQ(*read_fat_entry(v.medium, v.volume, 2), 3u);
  EXPECT_EQ(*read_fat_entry(v.medium, v.volume, 3), kFat32EndOfChain);
}

TEST(Directory, NewEntriesNeverStandBehindTheEndMark) {
  Vol v({});
  const DirLoc root = v.volume.root;
  // A used slot, the end mark, a stale entry behind it, then deleted slots.
  v.put(root, 0, file("A          "));
  v.put(root, 1, DirSlot{});
  v.put(root, 2, file("STALE      "));
  v.put(root, 3, deleted(file("B          ")));
  ASSERT_TRUE(v.add(root, "claim.json"));
  auto entries = v.list(root);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].long_name, std::optional<std::string>("claim.json"));
  // The name needs slots 1 and 2, so it takes the place of the end mark and of the stale entry.
  EXPECT_EQ(entries[1].slots, (std::vector<std::uint64_t>{root.offset + 32, root.offset + 64}));
  EXPECT_EQ(v.target.bytes[root.offset + 96], kSlotEnd);  // the stale slot behind it now ends the directory
}

TEST(Directory, DamagedChainDirectoryIsNeitherListedNorGrown) {
  Vol v({.clusters = 65600, .fat32_layout = true});
  // Data clusters are numbered from 2, so a chain cannot start at 1. Reading such a directory
  // gives an empty list, while adding to it is an error.
  const DirLoc broken{true, 1, 0, 0};
  EXPECT_TRUE(dir_slot_offsets(v.medium, v.volume, broken)->empty());
  v.target.writes.clear();
  auto r = v.add(broken, "claim.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(detail_of(r.error()), "RK-INJECT-FS: directory cluster chain invalid");
  EXPECT_TRUE(v.target.writes.empty());
}

}  // namespace
}  // namespace varnel::fatfs
