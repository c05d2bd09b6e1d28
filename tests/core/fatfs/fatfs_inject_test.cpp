// Preset injection on volumes built in memory (runs on every platform).

#include <gtest/gtest.h>

#include "core/fatfs/fat_image.hpp"
#include "core/fatfs/fat_texts.hpp"
#include "core/fatfs/memory_target.hpp"
#include "fatfs/directory.hpp"
#include "fatfs/dos_time.hpp"
#include "fatfs/fat_table.hpp"
#include "fatfs/inject.hpp"

namespace varnel::fatfs {
namespace {

using testing::MemoryTarget;

constexpr std::uint64_t kNow = 1709210096;  // 2024-02-29 12:34:56 UTC

using testing::sname;
using testing::detail_of;

// Tests rely on this order: network.json is files[1] and claim.json files[3], and their entries
// follow the two dot entries in the same sequence. api_base.txt is the one name that fits 8.3 and
// gets no long name.
std::vector<InjectFileMsg> preset_files() {
  return {{"identity.json", R"({"model":"raspberry-pi-5-4gb","serial":"X1"})"},
          {"network.json", R"({"country":"DE","wifi_psk":"secret","wifi_ssid":"home"})"},
          {"api_base.txt", "https://api.example.net\n"},
          {"claim.json", R"({"confirm_code":"012345","organization_id":"org-1"})"}};
}

// A fresh look at the medium through the engine, as after a restart.
struct View {
  // A new FatMedium has nothing cached, so what it reads is what the injection left in the target.
  explicit View(MemoryTarget& t) : medium(t, t.align) {
    auto v = open_fat_volume(medium);
    EXPECT_TRUE(v);
    if (v) volume = *v;
  }
  // The inner optional is empty when the name is missing; a failed lookup is not expected here and
  // is unwrapped unchecked.
  std::optional<DirEntryInfo> root_entry(std::string_view name) { return *find_dir_entry(medium, volume, volume.root, name); }
  // Needs quilmere to be in the root already, because the entry is dereferenced without a check.
  DirLoc preset_dir() { return DirLoc{true, root_entry("quilmere")->first_cluster, 0, 0}; }
  std::vector<DirEntryInfo> preset_entries() { return *read_dir_entries(medium, volume, preset_dir()); }
  std::uint32_t free_clusters() {
    std::uint32_t n = 0;
    // Clusters run from 2 to cluster_count + 1, and a FAT entry of 0 marks a free one. Each match
    // adds 1.
    for (std::uint32_t c = 2; c < volume.cluster_count + 2; ++c) n += *read_fat_entry(medium, volume, c) == 0;
    return n;
  }
  FatMedium medium;
  FatVolume volume;
};

struct Fixture {
  explicit Fixture(const testing::ImageSpec& spec, std::uint64_t align = 512)
      : image(testing::make_image(spec)), target(image.bytes, align, image.size) {}
  Result<std::vector<InjectedFile>> inject(const std::vector<InjectFileMsg>& files, std::uint64_t now = kNow) {
    return inject_files_fat(target, target.align, files, now);
  }
  testing::Image image;
  MemoryTarget target;
};

// Reads a little-endian word, `at` bytes into the slot that starts at medium offset `slot`.
std::uint16_t slot_word(MemoryTarget& t, std::uint64_t slot, std::size_t at) {
  return static_cast<std::uint16_t>(testing::get_le(t.bytes, slot + at, 2));
}

TEST(Inject, WritesThePresetDirectoryAndReadsTheFilesBack) {
  struct Case {
    const char* what;
    testing::ImageSpec spec;
    std::uint64_t align;
  };
  const Case cases[] = {
      {"FAT16", {.clusters = 5000}, 512},
      {"FAT32", {.clusters = 65600, .fat32_layout = true}, 512},
      {"FAT32, 4096-byte sectors", {.clusters = 65600, .bytes_per_sector = 4096, .fat32_layout = true}, 4096},
      {"FAT16 on a file", {.clusters = 5000, .sectors_per_cluster = 4}, 1},
  };
  const auto files = preset_files();
  const DosTimeDate when = dos_time_date(kNow);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.spec, c.align);
    auto r = f.inject(files);
    ASSERT_TRUE(r) << r.error().debug();
    ASSERT_EQ(r->size(), 4u);
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ((*r)[i], (InjectedFile{files[i].name, files[i].text}));
    }

    View view(f.target);
    auto dir = view.root_entry("quilmere");
    ASSERT_TRUE(dir);
    EXPECT_EQ(sname(dir->short_name), "QUILMERE   ");
    EXPECT_EQ(dir->long_name, std::nullopt);
    EXPECT_EQ(dir->attr, kAttrDirectory);
    EXPECT_EQ(dir->slots.size(), 1u);

    auto entries = view.preset_entries();
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(sname(entries[0].short_name), ".          ");
    EXPECT_EQ(entries[0].first_cluster, dir->first_cluster);
    EXPECT_EQ(sname(entries[1].short_name), "..         ");
    // The parent is the root, which .. records as cluster 0, on FAT32 too, where the root has a
    // cluster number of its own.
    EXPECT_EQ(entries[1].first_cluster, 0u);
    const char* shorts[] = {"IDENTI~1JSO", "NETWOR~1JSO", "API_BASETXT", "CLAIM~1 JSO"};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& e = entries[i + 2];
      EXPECT_EQ(sname(e.short_name), shorts[i]);
      EXPECT_EQ(e.long_name, i == 2 ? std::nullopt : std::optional<std::string>(files[i].name));
      EXPECT_EQ(e.attr, kAttrArchive);
      EXPECT_EQ(e.size, files[i].text.size());
    }
    // Every entry written carries the one injection time, in all its stamps.
    for (const auto& e : entries) {
      // An entry's last slot is the short one, and the stamps sit there: times at 14 (created) and
      // 22 (written), dates at 16 (created), 18 (accessed) and 24 (written).
      const std::uint64_t s = e.slots.back();
      for (std::size_t at : {14, 22}) EXPECT_EQ(slot_word(f.target, s, at), when.time);
      for (std::size_t at : {16, 18, 24}) EXPECT_EQ(slot_word(f.target, s, at), when.date);
    }
    EXPECT_EQ(slot_word(f.target, dir->slots.back(), 24), when.date);
  }
}

TEST(Inject, SecondRunReplacesFilesInPlaceAndLeaksNoCluster) {
  for (bool fat32 : {false, true}) {
    SCOPED_TRACE(fat32 ? "FAT32" : "FAT16");
    Fixture f({.clusters = fat32 ? 65600u : 5000u, .fat32_layout = fat32});
    auto files = preset_files();
    ASSERT_TRUE(f.inject(files));
    View first(f.target);
    const auto dir_cluster = first.root_entry("quilmere")->first_cluster;
    // These copies keep the state before the second run, which changes the same bytes.
    const auto entries_before = first.preset_entries();
    const auto free_before = first.free_clusters();

    files[1].text = std::string(1500, 'n');  // grows from one cluster to three
    files[3].text = "";
    auto r = f.inject(files, kNow + 3600);
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ((*r)[1].data, files[1].text);
    EXPECT_EQ((*r)[3].data, "");

    View second(f.target);
    // The directory is found and reused, not made a second time.
    EXPECT_EQ(second.root_entry("quilmere")->first_cluster, dir_cluster);
    const auto entries_after = second.preset_entries();
    ASSERT_EQ(entries_after.size(), entries_before.size());
    for (std::size_t i = 0; i < entries_after.size(); ++i) {
      EXPECT_EQ(entries_after[i].slots, entries_before[i].slots) << i;  // freed slots reused
      EXPECT_EQ(entries_after[i].short_name, entries_before[i].short_name) << i;
    }
    // Entry 5 is claim.json. An empty file owns no cluster, so both its start cluster and its size
    // are 0.
    EXPECT_EQ(entries_after[5].first_cluster, 0u);
    EXPECT_EQ(entries_after[5].size, 0u);
    // network.json now takes three clusters, claim.json none: one cluster more in use in total.
    EXPECT_EQ(second.free_clusters(), free_before - 1);
    EXPECT_EQ(second.root_entry("quilmere")->slots, first.root_entry("quilmere")->slots);
  }
}

TEST(Inject, LargeFileTakesLinkedClusters) {
  Fixture f({.clusters = 5000, .sectors_per_cluster = 4});
  // Clusters hold 4 x 512 = 2048 bytes here, so 4096 bytes fill exactly two and must not take a
  // third.
  const std::vector<InjectFileMsg> files = {{"claim.json", std::string(4096, 'c')}};
  auto r = f.inject(files);
  ASSERT_TRUE(r);
  View view(f.target);
  auto e = view.preset_entries().back();
  EXPECT_EQ(e.size, 4096u);
  auto chain = chain_clusters(view.medium, view.volume, e.first_cluster);
  ASSERT_EQ(chain->size(), 2u);
  // On an empty volume the free clusters lie side by side, so the second follows the first.
  EXPECT_EQ((*chain)[1], (*chain)[0] + 1);
  EXPECT_EQ((*r)[0].data, files[0].text);
}

TEST(Inject, RefusalsBeforeAnythingIsWritten) {
  // `prepare` changes the bytes directly, outside the target's write log, and gets the opened
  // volume to find the root. It is a plain function pointer, so the lambdas capture nothing.
  struct Case {
    const char* detail;
    void (*prepare)(MemoryTarget&, const FatVolume&);
    testing::ImageSpec spec;
  };
  const Case cases[] = {
      {"RK-INJECT-FS: inject dir name collides with a file",
       [](MemoryTarget& t, const FatVolume& v) {
         const DirSlot s = make_dir_entry(short_name_from("QUILMERE   "), kAttrArchive, 0, 0, 0, 0);
         std::copy(s.begin(), s.end(), t.bytes.begin() + static_cast<std::ptrdiff_t>(v.root.offset));
       },
       {.clusters = 5000}},
      {"RK-INJECT-FS: inject dir name collides with a file",  // a volume label of that name
       [](MemoryTarget& t, const FatVolume& v) {
         const DirSlot s = make_dir_entry(short_name_from("QUILMERE   "), 0x08, 0, 0, 0, 0);
         std::copy(s.begin(), s.end(), t.bytes.begin() + static_cast<std::ptrdiff_t>(v.root.offset));
       },
       {.clusters = 5000}},
      {"RK-INJECT-FS: fixed root directory full",
       [](MemoryTarget& t, const FatVolume& v) {
         // Every root slot gets a file, which leaves neither a free slot nor an end mark. With 16
         // entries the names run from F0 to F15.
         for (std::uint64_t o = 0; o < v.root.bytes; o += 32) {
           const DirSlot s = make_dir_entry(short_name_from("F" + std::to_string(o / 32)), kAttrArchive, 0, 0, 0, 0);
           std::copy(s.begin(), s.end(), t.bytes.begin() + static_cast<std::ptrdiff_t>(v.root.offset + o));
         }
       },
       {.clusters = 5000, .root_entries = 16}},
      {"RK-INJECT-FS: fixed root directory full",  // FAT32 layout, too few clusters for FAT32
       [](MemoryTarget&, const FatVolume&) {},
       {.clusters = 30000, .fat32_layout = true}},
      {"RK-INJECT-FS: inject dir first cluster invalid",
       [](MemoryTarget& t, const FatVolume& v) {
         // Start cluster 0 is no data cluster, so the directory exists by name but has nowhere to
         // read from.
         const DirSlot s = make_dir_entry(short_name_from("QUILMERE   "), kAttrDirectory, 0, 0, 0, 0);
         std::copy(s.begin(), s.end(), t.bytes.begin() + static_cast<std::ptrdiff_t>(v.root.offset));
       },
       {.clusters = 5000}},
      {"RK-INJECT-FS: FAT12 volume unsupported (boot partition must be FAT16/FAT32)",
       [](MemoryTarget&, const FatVolume&) {},
       {.clusters = 4000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    Fixture f(c.spec);
    // Volumes below 4085 clusters are FAT12, which is refused, so no View is built for that case.
    if (c.spec.clusters >= 4085) c.prepare(f.target, View(f.target).volume);
    const auto before = f.target.bytes;
    auto r = f.inject(preset_files());
    ASSERT_FALSE(r);
    EXPECT_EQ(detail_of(r.error()), c.detail);
    // The log also catches a write that puts back identical bytes, which the comparison below
    // would miss.
    EXPECT_TRUE(f.target.writes.empty());
    EXPECT_TRUE(f.target.bytes == before);
  }
}

// Files are handled one by one, and a failure does not undo those already done. identity.json is
// replaced, network.json stops the run, and the last two files are not added.
TEST(Inject, NameTakenByADirectoryStopsAfterEarlierFiles) {
  Fixture f({.clusters = 5000});
  ASSERT_TRUE(f.inject({{"identity.json", "{}"}}));
  {
    View view(f.target);
    // A directory named network.json inside the preset directory.
    ASSERT_TRUE(add_dir_entry(view.medium, view.volume, view.preset_dir(), *plan_short_name("network.json"),
                              kAttrDirectory, 0, 0, 0, 33));
  }
  auto files = preset_files();
  auto r = f.inject(files);
  ASSERT_FALSE(r);
  EXPECT_EQ(detail_of(r.error()), "RK-INJECT-FS: inject target name collides with a directory");
  View view(f.target);
  auto entries = view.preset_entries();
  // The dot entries, identity.json and the network.json directory; identity.json still comes first
  // because its freed slots were used again.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].long_name, std::optional<std::string>("identity.json"));
  EXPECT_EQ(entries[2].size, files[0].text.size());  // replaced before the failure
}

TEST(Inject, FailedEntryPutsTheOldFileBackAndGivesTheNewClustersBack) {
  // Alignment 1 lets a single 32-byte slot be written by itself, which the hook below has to
  // recognise by its length.
  Fixture f({.clusters = 5000}, 1);
  ASSERT_TRUE(f.inject({{"claim.json", "old claim"}}));
  View before(f.target);
  const auto old = before.preset_entries().back();
  const auto free_before = before.free_clusters();

  // The first write of a whole slot at the old entry's place fails: the new entry is lost there.
  bool failed = false;
  const std::uint64_t first_slot = old.slots.front();
  f.target.fail_write_if = [&](const MemoryTarget::Access& a) {
    // After the first hit each write passes, so putting the old entry back at the same offset can
    // succeed. Shorter writes there are let through as well.
    if (failed || a.offset != first_slot || a.length != 32) return false;
    return failed = true;
  };
  auto r = f.inject({{"claim.json", std::string(700, 'x')}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(failed);
  EXPECT_EQ(detail_of(r.error()), "RK-INJECT-IO: simulated write failure");

  View after(f.target);
  auto restored = *find_dir_entry(after.medium, after.volume, after.preset_dir(), "claim.json");
  ASSERT_TRUE(restored);
  // The restored entry points at the old cluster, so the old data must not be freed before the new
  // entry stands.
  EXPECT_EQ(restored->first_cluster, old.first_cluster);
  EXPECT_EQ(restored->size, old.size);
  EXPECT_EQ(restored->slots, old.slots);
  // 700 bytes need two clusters of 512, and none of them may stay in use.
  EXPECT_EQ(after.free_clusters(), free_before);
}

TEST(Inject, EntryThatCannotBeAddedGivesItsClustersBack) {
  Fixture f({.clusters = 5000});
  ASSERT_TRUE(f.inject({{"identity.json", "{}"}}));
  {
    View view(f.target);
    // These names fit 8.3 as they are, so each takes one slot and together they use up all nine
    // digits. The directory then has 13 of its 16 slots in use: two dot entries, two slots for
    // identity.json and these nine.
    for (char d = '1'; d <= '9'; ++d) {
      ASSERT_TRUE(add_dir_entry(view.medium, view.volume, view.preset_dir(),
                                *plan_short_name(std::string("CLAIM~") + d + ".JSO"), kAttrArchive, 0, 0, 0, 33));
    }
  }
  const auto free_before = View(f.target).free_clusters();
  auto r = f.inject({{"claim.json", "{}"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(detail_of(r.error()), "RK-INJECT-FS: short-name alias space exhausted");
  EXPECT_EQ(View(f.target).free_clusters(), free_before);
}

TEST(Inject, ReadBackComesFromTheMedium) {
  Fixture f({.clusters = 5000});
  View fresh(f.target);
  // The preset directory takes cluster 2, the first file cluster 3, whose data the medium loses.
  const std::uint64_t lost = fresh.volume.cluster_offset(3);
  // Dropping is silent: the write seems to succeed, and the loss shows when the file is read back.
  // A comparison with data still held in memory would miss it.
  f.target.drop_write_if = [&](const MemoryTarget::Access& a) { return a.offset == lost; };
  auto r = f.inject(preset_files());
  ASSERT_FALSE(r);
  EXPECT_EQ(detail_of(r.error()), "RK-INJECT-VERIFY: readback mismatch: identity.json");
}

}  // namespace
}  // namespace varnel::fatfs
