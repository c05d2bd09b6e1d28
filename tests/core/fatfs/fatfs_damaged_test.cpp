// Damaged volumes: random bytes in the boot sector, the allocation table and the directories
// must end in a result or an error, never in a crash or an access outside the medium.

#include <gtest/gtest.h>

#include <random>

#include "core/fatfs/fat_image.hpp"
#include "core/fatfs/memory_target.hpp"
#include "fatfs/inject.hpp"
#include "fatfs/volume.hpp"

namespace varnel::fatfs {
namespace {

TEST(DamagedVolume, RandomDamageEndsInAResultOrAnError) {
  const std::vector<InjectFileMsg> files = {{"identity.json", "{}"}, {"claim.json", std::string(700, 'c')}};
  std::mt19937 rng(20240229);
  for (bool fat32 : {false, true}) {
    const auto img = testing::make_image({.clusters = fat32 ? 65600u : 5000u, .fat32_layout = fat32});
    testing::MemoryTarget clean(img.bytes, 512, img.size);
    FatMedium m(clean, 512);
    const FatVolume v = *open_fat_volume(m);
    // First an injection, so there is a preset directory and files to damage.
    ASSERT_TRUE(inject_files_fat(clean, 512, files, 0));
    const std::uint64_t regions[][2] = {
        {0, 512},
        {v.fat_offsets[0], 64},
        {v.fat_offsets[1], 64},
        {v.root.chain ? v.cluster_offset(v.root.first_cluster) : v.root.offset, 128},
        {v.cluster_offset(fat32 ? 3 : 2), 256},  // the preset directory
    };
    for (int round = 0; round < 150; ++round) {
      testing::MemoryTarget t(clean.bytes, 512, img.size);
      const auto& region = regions[rng() % std::size(regions)];
      for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) {
        t.bytes[region[0] + rng() % region[1]] = static_cast<std::byte>(rng());
      }
      auto r = inject_files_fat(t, 512, files, 0);
      if (r) {
        ASSERT_EQ(r->size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ((*r)[i].data, files[i].text);
      } else {
        EXPECT_TRUE(r.error().code.starts_with("RK-INJECT-")) << r.error().debug();
      }
    }
  }
}

}  // namespace
}  // namespace varnel::fatfs
