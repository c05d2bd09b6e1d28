#pragma once
// The file allocation table: entries in every FAT copy, cluster chains, allocation and freeing.

#include <cstdint>
#include <optional>
#include <vector>

#include "error/error.hpp"
#include "fatfs/medium.hpp"
#include "fatfs/volume.hpp"

namespace varnel::fatfs {

inline constexpr std::uint32_t kFat16EndOfChain = 0xFFFF;
inline constexpr std::uint32_t kFat32EndOfChain = 0x0FFFFFFF;

// The entry of `cluster` in FAT copy 0 (FAT32: the low 28 bits).
Result<std::uint32_t> read_fat_entry(FatMedium& m, const FatVolume& v, std::uint32_t cluster);
// Writes the entry in every copy, copy 0 first; FAT32 keeps the entry's top 4 bits.
Status write_fat_entry(FatMedium& m, const FatVolume& v, std::uint32_t cluster, std::uint32_t value);

// The cluster after `cluster` in its chain, or none at the chain's end (a value below 2, past the
// last cluster, or end-of-chain).
Result<std::optional<std::uint32_t>> next_cluster(FatMedium& m, const FatVolume& v, std::uint32_t cluster);
// The clusters of the chain from `first` (a data cluster), at most cluster_count + 1 of them.
Result<std::vector<std::uint32_t>> chain_clusters(FatMedium& m, const FatVolume& v, std::uint32_t first);

// Takes the lowest free cluster, marks it end-of-chain and fills it with zeros.
Result<std::uint32_t> alloc_cluster(FatMedium& m, const FatVolume& v);
// Frees the chain from `start` (2 or more).
Status free_chain(FatMedium& m, const FatVolume& v, std::uint32_t start);

}  // namespace varnel::fatfs
