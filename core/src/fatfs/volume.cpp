/*
 * Finds the FAT volume and derives its geometry from the boot sector, without writing.
 * open_fat_volume drives the steps: locate_volume looks through the partition table in sector 0,
 * parse_boot_sector checks the fields and computes the layout, and the resulting size is held
 * against the partition and the medium. Offsets in the result are absolute on the medium, so later
 * users need not add the partition's start. A failed check ends the open with an error and no
 * volume.
 */
#include "fatfs/volume.hpp"

#include <string>

#include "fatfs/fat_error.hpp"
#include "fatfs/little_endian.hpp"

namespace varnel::fatfs {

namespace {

// Widened to 64 bits so that the sector and byte products built from these fields do not wrap at
// 32 bits.
std::uint64_t le(std::span<const std::byte> b, std::size_t at, std::size_t width) { return read_le(b, at, width); }

bool is_fat_partition_type(std::uint64_t t) { return t == 0x04 || t == 0x06 || t == 0x0B || t == 0x0C || t == 0x0E; }

}  // namespace

VolumePlace locate_volume(std::span<const std::byte> sector0) {
  if (sector0.size() < 512 || sector0[510] != std::byte{0x55} || sector0[511] != std::byte{0xAA}) return {};
  // The four 16-byte entries start at 446, 462, 478 and 494; within one, the type is at byte 4,
  // the first sector at 8 and the sector count at 12. The first entry that fits wins.
  for (std::size_t entry = 446; entry < 510; entry += 16) {
    const std::uint64_t start = le(sector0, entry + 8, 4);
    const std::uint64_t count = le(sector0, entry + 12, 4);
    if (is_fat_partition_type(le(sector0, entry + 4, 1)) && start != 0 && count != 0) {
      // Partition tables count in 512-byte units, whatever the disk's sector size.
      return {start * 512, count * 512};
    }
  }
  return {};
}

std::vector<std::uint64_t> fat_copy_offsets(std::uint64_t volume_offset, std::uint64_t reserved,
                                            std::uint64_t sectors_per_fat, std::uint64_t bytes_per_sector,
                                            std::uint64_t num_fats) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t k = 0; k < num_fats; ++k) {
    // With a volume at 1048576, 32 reserved sectors, 1000 sectors per FAT and 512-byte sectors,
    // copy 0 is at 1064960 and copy 1 at 1576960.
    out.push_back(volume_offset + (reserved + k * sectors_per_fat) * bytes_per_sector);
  }
  return out;
}

Result<BootSector> parse_boot_sector(std::span<const std::byte> boot, std::uint64_t volume_offset) {
  if (boot.size() < 512) return fail(fat_fs_error("boot sector has no FAT jump signature"));
  const auto b0 = boot[0];
  if (!(b0 == std::byte{0xE9} || (b0 == std::byte{0xEB} && boot[2] == std::byte{0x90}))) {
    return fail(fat_fs_error("boot sector has no FAT jump signature"));
  }
  const std::uint64_t bps = le(boot, 11, 2);
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) {
    return fail(fat_fs_error("bytes/sector " + std::to_string(bps) + " unsupported"));
  }
  const std::uint64_t spc = le(boot, 13, 1);
  // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4.
  if (spc == 0 || (spc & (spc - 1)) != 0) {  // one byte: at most 128
    return fail(fat_fs_error("sectors/cluster " + std::to_string(spc) + " unsupported"));
  }
  const std::uint64_t reserved = le(boot, 14, 2);
  if (reserved == 0) return fail(fat_fs_error("reserved sectors is zero"));
  const std::uint64_t num_fats = le(boot, 16, 1);
  if (num_fats < 1 || num_fats > 4) {
    return fail(fat_fs_error("num FATs " + std::to_string(num_fats) + " unsupported"));
  }
  const std::uint64_t root_entries = le(boot, 17, 2);
  std::uint64_t total = le(boot, 19, 2);
  // A zero in the 16-bit field means the count is in the 32-bit one; the FAT size below works the
  // same way.
  if (total == 0) total = le(boot, 32, 4);
  if (total == 0) return fail(fat_fs_error("total sectors is zero"));
  std::uint64_t fat_size = le(boot, 22, 2);
  if (fat_size == 0) fat_size = le(boot, 36, 4);
  if (fat_size == 0) return fail(fat_fs_error("FAT size is zero"));

  // Rounded up to whole sectors: 512 entries of 32 bytes fill 32 sectors of 512 bytes, and zero
  // entries give zero sectors.
  const std::uint64_t root_sectors = (root_entries * 32 + bps - 1) / bps;
  const std::uint64_t first_data = reserved + num_fats * fat_size + root_sectors;
  // Tested before the subtraction, which would otherwise wrap to a huge unsigned sector count.
  if (total < first_data) return fail(fat_fs_error("volume geometry underflow"));
  const std::uint64_t data_sectors = total - first_data;
  if (data_sectors < spc) return fail(fat_fs_error("cluster count 0 out of range"));
  const std::uint64_t clusters = data_sectors / spc;
  if (clusters < 4085) return fail(fat_fs_error("FAT12 volume unsupported (boot partition must be FAT16/FAT32)"));
  // The cluster count alone decides the type: 4085 to 65524 is FAT16, 65525 and up is FAT32.
  const bool fat32 = clusters >= 65525;
  // Cluster numbers are 28 bits wide: a larger count cannot be addressed by any FAT.
  if (clusters > 0x0FFFFFF5) return fail(fat_fs_error("cluster count " + std::to_string(clusters) + " out of range"));
  const std::uint64_t root_cluster = le(boot, 44, 4);
  if (fat32 && (root_cluster < 2 || root_cluster > clusters + 1)) {
    return fail(fat_fs_error("FAT32 root cluster invalid"));
  }
  // Every cluster needs its entry: a FAT too small for the count would put entries in the
  // next FAT copy or the root directory.
  if (fat_size * bps < (clusters + 2) * (fat32 ? 4 : 2)) {
    return fail(fat_fs_error("FAT too small for cluster count " + std::to_string(clusters)));
  }

  BootSector out;
  FatVolume& v = out.volume;
  v.fat_offsets = fat_copy_offsets(volume_offset, reserved, fat_size, bps, num_fats);
  if (fat32) {
    v.root = DirLoc{true, static_cast<std::uint32_t>(root_cluster), 0, 0};
  } else {
    // The fixed root region follows the last FAT copy, and the data area starts right behind it.
    v.root = DirLoc{false, 0, volume_offset + (reserved + num_fats * fat_size) * bps, root_sectors * bps};
  }
  v.bytes_per_sector = bps;
  v.sectors_per_cluster = spc;
  v.data_offset = volume_offset + first_data * bps;
  v.cluster_count = static_cast<std::uint32_t>(clusters);
  v.fat32 = fat32;
  out.volume_bytes = total * bps;
  return out;
}

Result<FatVolume> open_fat_volume(FatMedium& medium) {
  std::vector<std::byte> sector(512);
  if (auto r = medium.read_into(0, sector); !r) return fail(r.error());
  const VolumePlace place = locate_volume(sector);
  if (auto r = medium.read_into(place.volume_offset, sector); !r) return fail(r.error());
  auto boot = parse_boot_sector(sector, place.volume_offset);
  if (!boot) return fail(boot.error());
  // Nothing may be written outside the volume's partition or past the end of the medium.
  if (place.partition_bytes && boot->volume_bytes > *place.partition_bytes) {
    return fail(fat_fs_error("volume larger than its partition"));
  }
  // The total is non-zero by now, so the - 1 stays inside the volume; finding its last byte shows
  // that the medium reaches that far.
  auto holds = medium.holds_byte(place.volume_offset + boot->volume_bytes - 1);
  if (!holds) return fail(holds.error());
  if (!*holds) return fail(fat_fs_error("volume extends beyond the medium"));
  return std::move(boot->volume);
}

}  // namespace varnel::fatfs
