#pragma once
// Directories: their slots, listing with long names, lookups, and adding an entry (growing a
// chain directory when it is full).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "fatfs/dir_slot.hpp"
#include "fatfs/medium.hpp"
#include "fatfs/short_name.hpp"
#include "fatfs/volume.hpp"

namespace varnel::fatfs {

struct DirEntryInfo {
  std::vector<std::uint64_t> slots;  // long-name slots in directory order, then the short slot
  std::optional<std::string> long_name;
  std::uint32_t first_cluster = 0;  // the high word counts on FAT32 only
  std::uint32_t size = 0;
  std::uint8_t attr = 0;
  ShortName short_name{};
};

// Offsets of every 32-byte slot of the directory, in order.
Result<std::vector<std::uint64_t>> dir_slot_offsets(FatMedium& m, const FatVolume& v, const DirLoc& dir);

// The entries up to the end-of-directory mark, each with its long name when its slots are intact.
Result<std::vector<DirEntryInfo>> read_dir_entries(FatMedium& m, const FatVolume& v, const DirLoc& dir);

// By long name first, then by short display name; ASCII letters compare without case.
Result<std::optional<DirEntryInfo>> find_dir_entry(FatMedium& m, const FatVolume& v, const DirLoc& dir,
                                                   std::string_view name);
Result<std::optional<DirEntryInfo>> find_short_name(FatMedium& m, const FatVolume& v, const DirLoc& dir,
                                                    const ShortName& name);

Status write_dir_slot(FatMedium& m, std::uint64_t offset, const DirSlot& slot);

// Whether `k` consecutive slots are free without growing the directory.
Result<bool> dir_has_room(FatMedium& m, const FatVolume& v, const DirLoc& dir, std::size_t k);

// Adds a short entry (with long-name slots when the plan has a long name, choosing the first
// free alias digit) into the first run of free slots, growing a chain directory when needed.
Status add_dir_entry(FatMedium& m, const FatVolume& v, const DirLoc& dir, const ShortNamePlan& plan,
                     std::uint8_t attr, std::uint32_t first_cluster, std::uint32_t size, std::uint16_t time,
                     std::uint16_t date);

}  // namespace varnel::fatfs
