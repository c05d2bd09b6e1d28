#pragma once
// The FAT16/FAT32 volume on the medium: where it starts (partition table or offset 0), its boot
// sector checks and its geometry.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "error/error.hpp"
#include "fatfs/medium.hpp"

namespace varnel::fatfs {

// Where a directory lives: a cluster chain, or the fixed root region of FAT16.
struct DirLoc {
  bool chain = false;
  std::uint32_t first_cluster = 0;  // when chain
  std::uint64_t offset = 0;         // when not chain
  std::uint64_t bytes = 0;          // when not chain
};

struct FatVolume {
  std::vector<std::uint64_t> fat_offsets;  // absolute offset of each FAT copy, copy 0 first
  DirLoc root;
  std::uint64_t bytes_per_sector = 0;
  std::uint64_t sectors_per_cluster = 0;
  std::uint64_t data_offset = 0;  // absolute offset of cluster 2
  std::uint32_t cluster_count = 0;
  bool fat32 = false;

  std::uint64_t cluster_bytes() const { return sectors_per_cluster * bytes_per_sector; }
  std::uint64_t cluster_offset(std::uint32_t c) const {
    return data_offset + (static_cast<std::uint64_t>(c) - 2) * cluster_bytes();
  }
  // A data cluster number: 2 .. cluster_count + 1.
  bool is_data_cluster(std::uint32_t c) const {
    return c >= 2 && static_cast<std::uint64_t>(c) < static_cast<std::uint64_t>(cluster_count) + 2;
  }
};

// Where the volume starts: the first partition of a FAT type (0x04, 0x06, 0x0B, 0x0C, 0x0E) with a
// non-zero start and size, else offset 0. `partition_bytes` is that partition's size.
struct VolumePlace {
  std::uint64_t volume_offset = 0;
  std::optional<std::uint64_t> partition_bytes;
};
VolumePlace locate_volume(std::span<const std::byte> sector0);

// A checked boot sector: the geometry and the volume's size in bytes.
struct BootSector {
  FatVolume volume;
  std::uint64_t volume_bytes = 0;
};
// Checks the 512-byte boot sector found at `volume_offset` and derives the geometry.
Result<BootSector> parse_boot_sector(std::span<const std::byte> boot, std::uint64_t volume_offset);

std::vector<std::uint64_t> fat_copy_offsets(std::uint64_t volume_offset, std::uint64_t reserved,
                                            std::uint64_t sectors_per_fat, std::uint64_t bytes_per_sector,
                                            std::uint64_t num_fats);

// Locates and checks the volume on the medium. Nothing is written.
Result<FatVolume> open_fat_volume(FatMedium& medium);

}  // namespace varnel::fatfs
