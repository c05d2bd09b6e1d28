// Locating the volume, boot-sector checks, geometry, the allocation table and aligned access.

#include <gtest/gtest.h>

#include "fatfs/fat_table.hpp"
#include "fatfs/medium.hpp"
#include "fatfs/volume.hpp"
#include "core/fatfs/fat_image.hpp"
#include "core/fatfs/fat_texts.hpp"
#include "core/fatfs/memory_target.hpp"

namespace varnel::fatfs {
namespace {

using testing::BootFields;
using testing::ImageSpec;
using testing::MemoryTarget;
using testing::PartitionEntry;

using testing::detail_of;

// A valid FAT16 boot sector with 5000 clusters.
BootFields fat16_fields() {
  BootFields f;
  f.root_entries = 512;
  // 20 sectors of 512 bytes hold 5120 two-byte entries, enough for the 5000 clusters plus the two
  // reserved entries at the front of the table.
  f.fat_size16 = 20;
  // One reserved sector, two FAT copies, 32 sectors for 512 root entries of 32 bytes, then one
  // sector per cluster: 5073 in all. The failing cases below vary this sum, so its parts must stay
  // in step with the other fields.
  f.total16 = 1 + 2 * 20 + 32 + 5000;
  return f;
}

// Entries are tried in table order, and one counts only if its type is a FAT type and both its
// start and its count are non-zero. Offset 0 means the medium is taken as one unpartitioned
// volume.
TEST(FatVolume, LocatesTheFirstFatPartitionElseOffsetZero) {
  struct Case {
    const char* what;
    std::vector<PartitionEntry> entries;
    bool signature;
    std::uint64_t offset;
  };
  const Case cases[] = {
      {"no signature", {{0x0C, 8192, 100}}, false, 0},
      {"linux then FAT32 LBA", {{0x83, 2048, 100}, {0x0C, 8192, 100}}, true, 8192 * 512},
      {"FAT type with start 0 skipped", {{0x0C, 0, 100}, {0x06, 4096, 100}}, true, 4096 * 512},
      {"FAT type with count 0 skipped", {{0x0E, 2048, 0}, {0x04, 63, 100}}, true, 63 * 512},
      {"only other types", {{0x83, 2048, 100}, {0x07, 4096, 100}}, true, 0},
      {"type 0x0B", {{0x0B, 1, 5}}, true, 512},
  };
  for (const auto& c : cases) {
    std::vector<std::byte> sector(512);
    testing::write_mbr(sector, c.entries);
    // Byte 510 is the first half of the 0x55 0xAA signature. Without it the table is ignored, even
    // though the entry in that case would be usable.
    if (!c.signature) sector[510] = std::byte{0};
    EXPECT_EQ(locate_volume(sector).volume_offset, c.offset) << c.what;
  }
}

TEST(FatVolume, BootSectorChecksInOrderWithTheirTexts) {
  // Each case breaks one rule, and sometimes a later one too: the earlier rule must decide.
  struct Case {
    const char* detail;
    void (*change)(BootFields&);
    int byte = -1;  // a boot-sector byte set to 0 after the fields are written
  };
  // The totals sit right at the limits. 1 + 40 + 31 is one sector short of the 73 that come before
  // the data, 7 data sectors with 8 per cluster give 0 clusters, and 4084 clusters is one below
  // FAT16. 12000 clusters need 12002 entries where the FAT holds 5120.
  const Case cases[] = {
      {"boot sector has no FAT jump signature", [](BootFields& f) { f.bytes_per_sector = 7; }, 0},
      {"boot sector has no FAT jump signature", [](BootFields&) {}, 2},
      {"bytes/sector 256 unsupported", [](BootFields& f) { f.bytes_per_sector = 256; f.sectors_per_cluster = 3; }},
      {"sectors/cluster 3 unsupported", [](BootFields& f) { f.sectors_per_cluster = 3; f.reserved = 0; }},
      {"sectors/cluster 0 unsupported", [](BootFields& f) { f.sectors_per_cluster = 0; }},
      {"reserved sectors is zero", [](BootFields& f) { f.reserved = 0; f.num_fats = 0; }},
      {"num FATs 0 unsupported", [](BootFields& f) { f.num_fats = 0; f.total16 = 0; }},
      {"num FATs 5 unsupported", [](BootFields& f) { f.num_fats = 5; }},
      {"total sectors is zero", [](BootFields& f) { f.total16 = 0; f.fat_size16 = 0; }},
      {"FAT size is zero", [](BootFields& f) { f.fat_size16 = 0; }},
      {"volume geometry underflow", [](BootFields& f) { f.total16 = 1 + 40 + 31; }},
      {"cluster count 0 out of range", [](BootFields& f) { f.total16 = 1 + 40 + 32 + 7; f.sectors_per_cluster = 8; }},
      {"FAT12 volume unsupported (boot partition must be FAT16/FAT32)", [](BootFields& f) { f.total16 = 1 + 40 + 32 + 4084; }},
      // Bounds checked before anything is written: the FAT must hold every cluster's entry,
      // the FAT32 root must be a data cluster.
      {"FAT too small for cluster count 12000", [](BootFields& f) { f.total16 = 1 + 40 + 32 + 12000; }},
      {"FAT32 root cluster invalid", [](BootFields& f) {
         // 600 FAT sectors hold 76800 four-byte entries, enough for 70000 clusters, so the size
         // check passes and the root cluster decides. Cluster numbers start at 2, which makes 1
         // too low.
         f.root_entries = 0; f.fat_size16 = 0; f.fat_size32 = 600; f.total16 = 0; f.total32 = 1 + 1200 + 70000; f.root_cluster = 1; }},
      {"FAT32 root cluster invalid", [](BootFields& f) {
         // With 70000 clusters the valid numbers are 2 to 70001, so 70002 is the first one past
         // the end.
         f.root_entries = 0; f.fat_size16 = 0; f.fat_size32 = 600; f.total16 = 0; f.total32 = 1 + 1200 + 70000; f.root_cluster = 70002; }},
  };
  for (const auto& c : cases) {
    BootFields f = fat16_fields();
    c.change(f);
    auto raw = testing::boot_sector(f);
    if (c.byte >= 0) raw[static_cast<std::size_t>(c.byte)] = std::byte{0};
    auto r = parse_boot_sector(raw, 0);
    ASSERT_FALSE(r) << c.detail;
    EXPECT_EQ(detail_of(r.error()), std::string("RK-INJECT-FS: ") + c.detail);
  }
  auto e9 = testing::boot_sector(fat16_fields());
  // A boot sector may start with 0xEB, any byte, 0x90, or with 0xE9 and a 16-bit displacement. In
  // the second form byte 2 is free, so a zero there must be accepted.
  e9[0] = std::byte{0xE9};
  e9[2] = std::byte{0};
  EXPECT_TRUE(parse_boot_sector(e9, 0));
}

// Boot fields for a volume of `clusters` laid out the FAT16 or FAT32 way.
BootFields fields_for(std::uint32_t clusters, bool fat32_layout) {
  BootFields f;
  const std::uint64_t entry = fat32_layout ? 4 : 2;
  // Entries 0 and 1 are reserved, hence the + 2, and the size is rounded up to whole sectors. 5000
  // clusters take 10004 bytes, or 20 sectors, as FAT16 and 20008 bytes, or 40 sectors, as FAT32.
  const std::uint64_t spf = ((clusters + 2ull) * entry + 511) / 512;
  f.reserved = fat32_layout ? 32 : 1;
  f.root_entries = fat32_layout ? 0 : 512;
  if (fat32_layout) {
    f.fat_size32 = spf;
    f.root_cluster = 2;
  } else {
    f.fat_size16 = spf;
  }
  // The 32-bit total serves both layouts because 65524 FAT16 clusters already need 1 + 512 + 32 +
  // 65524 = 66069 sectors, more than a 16-bit field can hold.
  f.total32 = f.reserved + 2 * spf + (fat32_layout ? 0 : 32) + clusters;
  return f;
}

TEST(FatVolume, ClusterCountDecidesTheFatKind) {
  struct Case {
    std::uint32_t clusters;
    bool layout32;
    bool fat32;
  };
  // FAT16 runs from 4085 to 65524 clusters and FAT32 starts at 65525. The last case has FAT32
  // fields but only 5000 clusters, and the count wins over the layout.
  for (const Case c : {Case{4085, false, false}, Case{65524, false, false}, Case{65525, true, true},
                       Case{5000, true, false}}) {
    auto r = parse_boot_sector(testing::boot_sector(fields_for(c.clusters, c.layout32)), 0);
    ASSERT_TRUE(r) << c.clusters;
    EXPECT_EQ(r->volume.cluster_count, c.clusters);
    EXPECT_EQ(r->volume.fat32, c.fat32) << c.clusters;
  }
  auto fat32 = parse_boot_sector(testing::boot_sector(fields_for(4084, false)), 0);
  ASSERT_FALSE(fat32);

  // Laid out as FAT32 with few clusters: handled as FAT16 with an empty fixed root.
  auto small = parse_boot_sector(testing::boot_sector(fields_for(5000, true)), 0);
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->volume.root.chain);
  EXPECT_EQ(small->volume.root.bytes, 0u);
}

TEST(FatVolume, GeometryFromTheBootSector) {
  BootFields f = fields_for(70000, true);
  f.fat_size16 = 560;  // a non-zero 16-bit FAT size wins over the 32-bit one
  f.fat_size32 = 999;
  // The total is worked out again from the 560 sectors that take effect, so the volume still has
  // 70000 clusters.
  f.total32 = 32 + 2 * 560 + 70000;
  auto r = parse_boot_sector(testing::boot_sector(f), 1 << 20);
  ASSERT_TRUE(r);
  const FatVolume& v = r->volume;
  EXPECT_TRUE(v.fat32);
  // The second argument of parse_boot_sector is where the volume starts on the medium, and it is
  // added to each offset. The first FAT follows the 32 reserved sectors, the second comes 560
  // sectors later.
  EXPECT_EQ(v.fat_offsets, (std::vector<std::uint64_t>{(1 << 20) + 32 * 512, (1 << 20) + (32 + 560) * 512}));
  EXPECT_EQ(v.data_offset, (1u << 20) + (32 + 1120) * 512u);
  EXPECT_TRUE(v.root.chain);
  EXPECT_EQ(v.root.first_cluster, 2u);
  // This is the length of the volume alone, without the 1 MiB in front of it.
  EXPECT_EQ(r->volume_bytes, f.total32 * 512);

  auto fat16 = parse_boot_sector(testing::boot_sector(fat16_fields()), 0);
  ASSERT_TRUE(fat16);
  EXPECT_FALSE(fat16->volume.root.chain);
  EXPECT_EQ(fat16->volume.root.offset, 41u * 512);
  EXPECT_EQ(fat16->volume.root.bytes, 32u * 512);
  EXPECT_EQ(fat16->volume.data_offset, 73u * 512);
}

TEST(FatVolume, OpensOnlyAVolumeThatFitsItsPartitionAndTheMedium) {
  auto img = testing::make_image({.clusters = 5000});
  {
    MemoryTarget t(img.bytes, 512, img.size);
    FatMedium m(t, 512);
    EXPECT_TRUE(open_fat_volume(m));
  }
  {
    // MemoryTarget takes the larger of this size and the stored bytes, so the medium shrinks only
    // while img.bytes is at least one sector shorter than img.size.
    MemoryTarget t(img.bytes, 512, img.size - 512);
    FatMedium m(t, 512);
    auto r = open_fat_volume(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(detail_of(r.error()), "RK-INJECT-FS: volume extends beyond the medium");
  }
  // A partitioned medium: a Linux partition first, the FAT volume second.
  const std::uint32_t sectors = static_cast<std::uint32_t>(img.size / 512);
  // The first count fits the volume exactly, the second leaves the partition one sector too small.
  for (std::uint32_t count : {sectors, sectors - 1}) {
    std::vector<std::byte> medium(2048 * 512 + img.bytes.size());
    const PartitionEntry entries[] = {{0x83, 1, 100}, {0x0C, 2048, count}};
    testing::write_mbr(medium, entries);
    std::copy(img.bytes.begin(), img.bytes.end(), medium.begin() + 2048 * 512);
    // The size is rounded up to a multiple of 4096 because this target takes only whole 4096-byte
    // units, while the volume inside keeps its 512-byte sectors.
    MemoryTarget t(medium, 4096, (2048 * 512 + img.size + 4095) / 4096 * 4096);
    FatMedium m(t, 4096);
    auto r = open_fat_volume(m);
    if (count == sectors) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->fat_offsets[0], 2049u * 512);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(detail_of(r.error()), "RK-INJECT-FS: volume larger than its partition");
    }
  }
}

// The medium works on the target by reference, so both live on the heap and keep their addresses
// when an Opened is moved. Members are destroyed in reverse order, which ends the medium before
// its target.
struct Opened {
  std::unique_ptr<MemoryTarget> target;
  std::unique_ptr<FatMedium> medium;
  FatVolume volume;
};
Opened open(const testing::Image& img, std::uint64_t align) {
  Opened o;
  o.target = std::make_unique<MemoryTarget>(img.bytes, align, img.size);
  o.medium = std::make_unique<FatMedium>(*o.target, align);
  auto v = open_fat_volume(*o.medium);
  // ASSERT_TRUE can't be used in a function that returns a value. After a failure the volume keeps
  // its default state and the test goes on.
  EXPECT_TRUE(v);
  if (v) o.volume = *v;
  return o;
}

// Reads the stored bytes directly, past FatMedium and read_fat_entry, so the top four bits of a
// FAT32 entry stay visible and no device read is counted.
std::uint64_t raw_entry(const Opened& o, std::size_t copy, std::uint32_t c) {
  const std::size_t w = o.volume.fat32 ? 4 : 2;
  return testing::get_le(o.target->bytes, o.volume.fat_offsets[copy] + c * w, w);
}

TEST(FatTable, AllocatesFirstFitInEveryCopyAndZeroesTheCluster) {
  for (bool layout32 : {false, true}) {
    const std::uint32_t clusters = layout32 ? 65600 : 5000;
    auto img = testing::make_image({.clusters = clusters, .fat32_layout = layout32});
    Opened o = open(img, 512);
    ASSERT_EQ(o.volume.fat32, layout32);
    // Cluster 3 holds old bytes and is free; cluster 2 is the FAT32 root.
    std::fill_n(o.target->bytes.begin() + o.volume.cluster_offset(3), 512, std::byte{0x5A});
    auto c = alloc_cluster(*o.medium, o.volume);
    ASSERT_TRUE(c);
    // The FAT16 root lies outside the data area, which leaves cluster 2 free there.
    EXPECT_EQ(*c, layout32 ? 3u : 2u);
    for (std::size_t copy = 0; copy < 2; ++copy) {
      EXPECT_EQ(raw_entry(o, copy, *c), layout32 ? 0x0FFFFFFFu : 0xFFFFu);
    }
    for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(o.target->bytes[o.volume.cluster_offset(*c) + i], std::byte{0});
    auto d = alloc_cluster(*o.medium, o.volume);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, *c + 1);
    // Each allocation ends its own chain, so the two clusters must be linked before free_chain can
    // reach the second through the first.
    ASSERT_TRUE(write_fat_entry(*o.medium, o.volume, *c, *d));
    ASSERT_TRUE(free_chain(*o.medium, o.volume, *c));
    for (std::size_t copy = 0; copy < 2; ++copy) {
      EXPECT_EQ(raw_entry(o, copy, *c), 0u);
      EXPECT_EQ(raw_entry(o, copy, *d), 0u);
    }
  }
}

TEST(FatTable, Fat32KeepsTheTopFourBits) {
  auto img = testing::make_image({.clusters = 65600, .fat32_layout = true});
  Opened o = open(img, 512);
  for (std::size_t copy = 0; copy < 2; ++copy) {
    // Only the low 28 bits of a FAT32 entry hold the cluster value, so 0xA0000000 still counts as
    // free. Allocation must give 0xAFFFFFFF and freeing must bring back 0xA0000000.
    testing::put_le(o.target->bytes, o.volume.fat_offsets[copy] + 3 * 4, 0xA0000000, 4);
  }
  auto c = alloc_cluster(*o.medium, o.volume);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, 3u);
  EXPECT_EQ(raw_entry(o, 1, 3), 0xAFFFFFFFu);
  EXPECT_EQ(*read_fat_entry(*o.medium, o.volume, 3), 0x0FFFFFFFu);
  ASSERT_TRUE(free_chain(*o.medium, o.volume, 3));
  EXPECT_EQ(raw_entry(o, 0, 3), 0xA0000000u);
  EXPECT_EQ(raw_entry(o, 1, 3), 0xA0000000u);
}

TEST(FatTable, FullVolumeLeavesTheFatUnchanged) {
  auto img = testing::make_image({.clusters = 5000});
  Opened o = open(img, 512);
  // 5000 clusters are numbered 2 to 5001, so this leaves none free.
  for (std::uint32_t c = 2; c < 5002; ++c) ASSERT_TRUE(write_fat_entry(*o.medium, o.volume, c, 0xFFFF));
  const auto before = o.target->bytes;
  auto r = alloc_cluster(*o.medium, o.volume);
  ASSERT_FALSE(r);
  EXPECT_EQ(detail_of(r.error()), "RK-INJECT-FS: no free cluster on boot partition");
  EXPECT_TRUE(o.target->bytes == before);
}

TEST(FatTable, ChainWalksStopAtTheVolumeSize) {
  auto img = testing::make_image({.clusters = 4100});
  Opened o = open(img, 512);
  // 2 -> 3 -> 4 -> 2: a loop is walked at most cluster_count + 1 clusters, without error.
  ASSERT_TRUE(write_fat_entry(*o.medium, o.volume, 2, 3));
  ASSERT_TRUE(write_fat_entry(*o.medium, o.volume, 3, 4));
  ASSERT_TRUE(write_fat_entry(*o.medium, o.volume, 4, 2));
  auto chain = chain_clusters(*o.medium, o.volume, 2);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->size(), 4101u);
  // Freeing breaks the loop as it goes.
  ASSERT_TRUE(free_chain(*o.medium, o.volume, 2));
  // The walk clears 2, 3 and 4, comes back to 2, finds its entry already 0 and stops.
  for (std::uint32_t c : {2u, 3u, 4u}) EXPECT_EQ(raw_entry(o, 1, c), 0u);
  // A chain that leaves the volume ends there; entries past it are not touched.
  ASSERT_TRUE(write_fat_entry(*o.medium, o.volume, 5, 4102));
  // 4100 clusters end at number 4101, so 4102 is outside and the chain is cluster 5 alone.
  EXPECT_EQ(chain_clusters(*o.medium, o.volume, 5)->size(), 1u);
  ASSERT_TRUE(free_chain(*o.medium, o.volume, 5));
  EXPECT_EQ(raw_entry(o, 0, 5), 0u);
}

TEST(FatMedium, PartialWritesRewriteWholeAlignedUnits) {
  for (std::uint64_t align : {std::uint64_t{1}, std::uint64_t{512}, std::uint64_t{4096}}) {
    std::vector<std::byte> bytes(4 * 4096, std::byte{0x11});
    MemoryTarget t(bytes, align);
    FatMedium m(t, align);
    const std::byte three[] = {std::byte{1}, std::byte{2}, std::byte{3}};
    ASSERT_TRUE(m.write_at(4094, three));  // straddles the 4096 boundary
    ASSERT_EQ(t.writes.size(), 1u);
    const std::uint64_t start = 4094 / align * align;
    EXPECT_EQ(t.writes[0].offset, start);
    // The write covers bytes 4094 to 4096, widened to whole units: 3 bytes from 4094 at alignment
    // 1, 1024 from 3584 at 512, and 8192 from 0 at 4096.
    EXPECT_EQ(t.writes[0].length, (4097 + align - 1) / align * align - start);
    EXPECT_EQ(t.bytes[4093], std::byte{0x11});
    EXPECT_EQ(t.bytes[4094], std::byte{1});
    EXPECT_EQ(t.bytes[4096], std::byte{3});
    EXPECT_EQ(t.bytes[4097], std::byte{0x11});
    auto back = m.read_at(4093, 5);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[1], std::byte{1});
    EXPECT_EQ((*back)[4], std::byte{0x11});
  }
}

TEST(FatMedium, OneFatEntryOn4096ByteSectorsRewritesOneSectorPerCopy) {
  auto img = testing::make_image({.clusters = 70000, .bytes_per_sector = 4096, .fat32_layout = true});
  Opened o = open(img, 4096);
  o.target->writes.clear();
  ASSERT_TRUE(write_fat_entry(*o.medium, o.volume, 1500, 7));
  ASSERT_EQ(o.target->writes.size(), 2u);
  for (std::size_t copy = 0; copy < 2; ++copy) {
    EXPECT_EQ(o.target->writes[copy].length, 4096u);
    // Entry 1500 lies at byte 6000 of each FAT, which is in its second 4096-byte sector.
    EXPECT_EQ(o.target->writes[copy].offset, o.volume.fat_offsets[copy] + 4096);
  }
  EXPECT_EQ(raw_entry(o, 1, 1500), 7u);
}

TEST(FatMedium, AllocationReadsEachFatSectorOnce) {
  auto img = testing::make_image({.clusters = 5000});
  Opened o = open(img, 512);
  for (std::uint32_t c = 2; c < 4000; ++c) {
    for (std::size_t copy = 0; copy < 2; ++copy) testing::put_le(o.target->bytes, o.volume.fat_offsets[copy] + c * 2, 0xFFFF, 2);
  }
  // Drops the reads made while opening, so that only the allocation is counted.
  o.target->reads.clear();
  auto c = alloc_cluster(*o.medium, o.volume);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, 4000u);
  // Entry 4000 is at byte 8000, in the 16th FAT sector, and the limit is 15 + 4 = 19 reads.
  // Reading entry by entry would take thousands.
  EXPECT_LE(o.target->reads.size(), 4000u * 2 / 512 + 4);  // one read per FAT sector, a few more for the writes
}

TEST(FatMedium, TargetFailuresAreIoErrors) {
  auto img = testing::make_image({.clusters = 5000});
  MemoryTarget t(img.bytes, 512, img.size);
  t.fail_reads = true;
  FatMedium m(t, 512);
  auto r = open_fat_volume(m);
  ASSERT_FALSE(r);
  // A failing device gives the RK-INJECT-IO code, while a volume that breaks a rule gives
  // RK-INJECT-FS.
  EXPECT_EQ(detail_of(r.error()), "RK-INJECT-IO: simulated read failure");
}

}  // namespace
}  // namespace varnel::fatfs
