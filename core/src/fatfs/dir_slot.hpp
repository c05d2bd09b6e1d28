#pragma once
// The 32-byte directory slots: short entries and long-name slots.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fatfs/short_name.hpp"

namespace varnel::fatfs {

using DirSlot = std::array<std::byte, 32>;

inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;
inline constexpr std::uint8_t kAttrLongName = 0x0F;
inline constexpr std::byte kSlotEnd{0x00};
inline constexpr std::byte kSlotDeleted{0xE5};

// A short entry; times are the creation, access and write stamps alike, tenths 0.
DirSlot make_dir_entry(const ShortName& name, std::uint8_t attr, std::uint32_t first_cluster, std::uint32_t size,
                       std::uint16_t time, std::uint16_t date);

// The long-name slots of `long_name` for `short_name`, the name's last part first.
std::vector<DirSlot> make_lfn_entries(std::string_view long_name, const ShortName& short_name);

// The 13 UTF-16 units of a long-name slot.
std::array<char16_t, 13> lfn_entry_units(const DirSlot& slot);

}  // namespace varnel::fatfs
