#pragma once
// FAT volumes built in memory for the tests, so the engine can be tested without system tools.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace varnel::fatfs::testing {

inline void put_le(std::span<std::byte> b, std::size_t at, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}
inline std::uint64_t get_le(std::span<const std::byte> b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return v;
}

// The boot-sector fields the engine reads.
struct BootFields {
  std::uint64_t bytes_per_sector = 512;
  std::uint64_t sectors_per_cluster = 1;
  std::uint64_t reserved = 1;
  std::uint64_t num_fats = 2;
  std::uint64_t root_entries = 512;
  std::uint64_t total16 = 0;
  std::uint64_t fat_size16 = 0;
  std::uint64_t total32 = 0;
  std::uint64_t fat_size32 = 0;
  std::uint64_t root_cluster = 0;
};

inline std::vector<std::byte> boot_sector(const BootFields& f) {
  std::vector<std::byte> b(512);
  b[0] = std::byte{0xEB};
  b[1] = std::byte{0x3C};
  b[2] = std::byte{0x90};
  put_le(b, 11, f.bytes_per_sector, 2);
  put_le(b, 13, f.sectors_per_cluster, 1);
  put_le(b, 14, f.reserved, 2);
  put_le(b, 16, f.num_fats, 1);
  put_le(b, 17, f.root_entries, 2);
  put_le(b, 19, f.total16, 2);
  b[21] = std::byte{0xF8};
  put_le(b, 22, f.fat_size16, 2);
  put_le(b, 32, f.total32, 4);
  put_le(b, 36, f.fat_size32, 4);
  put_le(b, 44, f.root_cluster, 4);
  b[510] = std::byte{0x55};
  b[511] = std::byte{0xAA};
  return b;
}

// A whole, empty volume with `clusters` data clusters. `fat32_layout` lays it out the FAT32 way
// (32-bit FAT entries and size fields, no fixed root, root directory in cluster 2).
struct ImageSpec {
  std::uint32_t clusters = 5000;
  std::uint64_t bytes_per_sector = 512;
  std::uint64_t sectors_per_cluster = 1;
  std::uint64_t num_fats = 2;
  std::uint64_t root_entries = 512;
  bool fat32_layout = false;
};

// `bytes` holds the volume up to its first clusters; the rest of its `size` bytes are zeros.
struct Image {
  BootFields fields;
  std::vector<std::byte> bytes;
  std::uint64_t size = 0;
};

inline Image make_image(const ImageSpec& s) {
  BootFields f;
  f.bytes_per_sector = s.bytes_per_sector;
  f.sectors_per_cluster = s.sectors_per_cluster;
  f.num_fats = s.num_fats;
  const std::uint64_t entry = s.fat32_layout ? 4 : 2;
  const std::uint64_t spf = ((s.clusters + 2ull) * entry + s.bytes_per_sector - 1) / s.bytes_per_sector;
  f.reserved = s.fat32_layout ? 32 : 1;
  f.root_entries = s.fat32_layout ? 0 : s.root_entries;
  const std::uint64_t root_sectors = (f.root_entries * 32 + s.bytes_per_sector - 1) / s.bytes_per_sector;
  const std::uint64_t total =
      f.reserved + s.num_fats * spf + root_sectors + static_cast<std::uint64_t>(s.clusters) * s.sectors_per_cluster;
  if (s.fat32_layout) {
    f.fat_size32 = spf;
    f.total32 = total;
    f.root_cluster = 2;
  } else {
    f.fat_size16 = spf;
    if (total < 65536) f.total16 = total; else f.total32 = total;
  }
  const std::uint64_t head_clusters = std::min<std::uint64_t>(s.clusters, 64);
  const std::uint64_t head = (total - (s.clusters - head_clusters) * s.sectors_per_cluster) * s.bytes_per_sector;
  Image img{f, std::vector<std::byte>(head), total * s.bytes_per_sector};
  auto boot = boot_sector(f);
  std::copy(boot.begin(), boot.end(), img.bytes.begin());
  for (std::uint64_t k = 0; k < s.num_fats; ++k) {
    std::span<std::byte> fat(img.bytes.data() + (f.reserved + k * spf) * s.bytes_per_sector, spf * s.bytes_per_sector);
    if (s.fat32_layout) {
      put_le(fat, 0, 0x0FFFFFF8, 4);
      put_le(fat, 4, 0x0FFFFFFF, 4);
      put_le(fat, 8, 0x0FFFFFFF, 4);  // the root directory's cluster
    } else {
      put_le(fat, 0, 0xFFF8, 2);
      put_le(fat, 2, 0xFFFF, 2);
    }
  }
  return img;
}

// A partition table in sector 0 with up to four entries {type, start sector, sector count}.
struct PartitionEntry {
  std::uint8_t type;
  std::uint32_t start;
  std::uint32_t count;
};
inline void write_mbr(std::span<std::byte> medium, std::span<const PartitionEntry> entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = 446 + 16 * i;
    put_le(medium, at + 4, entries[i].type, 1);
    put_le(medium, at + 8, entries[i].start, 4);
    put_le(medium, at + 12, entries[i].count, 4);
  }
  medium[510] = std::byte{0x55};
  medium[511] = std::byte{0xAA};
}

inline std::span<const std::byte> bytes_of(std::string_view s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

}  // namespace varnel::fatfs::testing
