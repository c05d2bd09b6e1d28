/*
 * Reads and changes the file allocation table, and walks, extends and frees cluster chains through
 * it. Reads use the first FAT copy, while writes go to each copy so they stay alike. Entries are
 * two bytes wide on FAT16 and four on FAT32. A newly allocated cluster belongs to no chain until
 * the caller links it.
 */
#include "fatfs/fat_table.hpp"

#include <array>

#include "fatfs/fat_error.hpp"
#include "fatfs/little_endian.hpp"

namespace varnel::fatfs {

namespace {

std::uint64_t entry_offset(const FatVolume& v, std::uint64_t fat_offset, std::uint32_t cluster) {
  return fat_offset + static_cast<std::uint64_t>(cluster) * (v.fat32 ? 4 : 2);
}

bool is_end_of_chain(const FatVolume& v, std::uint32_t value) {
  return v.fat32 ? value >= 0x0FFFFFF8 : value >= 0xFFF8;
}

}  // namespace

Result<std::uint32_t> read_fat_entry(FatMedium& m, const FatVolume& v, std::uint32_t cluster) {
  std::array<std::byte, 4> b{};
  const std::size_t width = v.fat32 ? 4 : 2;
  if (auto r = m.read_into(entry_offset(v, v.fat_offsets[0], cluster), std::span(b).first(width)); !r) {
    return fail(r.error());
  }
  const std::uint32_t value = read_le(b, 0, width);
  // The top four bits of a FAT32 entry are not part of the cluster number and would spoil the
  // tests for free and end of chain.
  return v.fat32 ? value & 0x0FFFFFFF : value;
}

Status write_fat_entry(FatMedium& m, const FatVolume& v, std::uint32_t cluster, std::uint32_t value) {
  for (std::uint64_t fat : v.fat_offsets) {
    const std::uint64_t at = entry_offset(v, fat, cluster);
    std::array<std::byte, 4> b{};
    std::uint32_t out = value & 0xFFFF;
    if (v.fat32) {
      if (auto r = m.read_into(at, b); !r) return r;
      // Keeps each copy's own top four bits: an old entry of 0xA0000000 set to 5 becomes
      // 0xA0000005.
      out = (read_le(b, 0, 4) & 0xF0000000) | (value & 0x0FFFFFFF);
    }
    write_le(b, 0, out, 4);
    if (auto r = m.write_at(at, std::span(b).first(v.fat32 ? 4 : 2)); !r) return r;
  }
  return {};
}

Result<std::optional<std::uint32_t>> next_cluster(FatMedium& m, const FatVolume& v, std::uint32_t cluster) {
  auto next = read_fat_entry(m, v, cluster);
  if (!next) return fail(next.error());
  // Free, reserved and end values all count as "no next cluster" here, not as errors.
  if (!v.is_data_cluster(*next) || is_end_of_chain(v, *next)) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>{*next};
}

Result<std::vector<std::uint32_t>> chain_clusters(FatMedium& m, const FatVolume& v, std::uint32_t first) {
  std::vector<std::uint32_t> out;
  if (!v.is_data_cluster(first)) return out;
  // No sound chain has more than cluster_count clusters, so this bound stops the walk when the
  // links form a loop.
  const std::uint64_t limit = static_cast<std::uint64_t>(v.cluster_count) + 1;
  std::uint32_t c = first;
  while (true) {
    out.push_back(c);
    if (out.size() >= limit) break;
    auto next = next_cluster(m, v, c);
    if (!next) return fail(next.error());
    if (!*next) break;
    c = **next;
  }
  return out;
}

Result<std::uint32_t> alloc_cluster(FatMedium& m, const FatVolume& v) {
  // Data clusters are numbered from 2, so 100 of them end at 101.
  const std::uint64_t last = static_cast<std::uint64_t>(v.cluster_count) + 1;
  for (std::uint64_t c = 2; c <= last; ++c) {
    const auto cluster = static_cast<std::uint32_t>(c);
    auto entry = read_fat_entry(m, v, cluster);
    if (!entry) return fail(entry.error());
    if (*entry != 0) continue;
    if (auto r = write_fat_entry(m, v, cluster, v.fat32 ? kFat32EndOfChain : kFat16EndOfChain); !r) {
      return fail(r.error());
    }
    // Old contents are cleared, as a directory would otherwise read them as entries.
    const std::vector<std::byte> zeros(v.cluster_bytes());
    if (auto r = m.write_at(v.cluster_offset(cluster), zeros); !r) return fail(r.error());
    return cluster;
  }
  return fail(fat_fs_error("no free cluster on boot partition"));
}

Status free_chain(FatMedium& m, const FatVolume& v, std::uint32_t start) {
  std::uint32_t c = start;
  std::uint64_t steps = 0;
  while (true) {
    if (steps > v.cluster_count) return fail(fat_fs_error("cluster chain longer than volume (corrupt FAT)"));
    ++steps;
    if (!v.is_data_cluster(c)) return {};  // never the two reserved entries
    // The link must be read before the entry is zeroed, or the rest of the chain could no longer
    // be reached.
    auto next = read_fat_entry(m, v, c);
    if (!next) return fail(next.error());
    if (auto r = write_fat_entry(m, v, c, 0); !r) return r;
    if (!v.is_data_cluster(*next) || is_end_of_chain(v, *next)) return {};
    c = *next;
  }
}

}  // namespace varnel::fatfs
