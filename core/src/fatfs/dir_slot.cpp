/*
 * Packs and unpacks 32-byte FAT directory slots. A short entry holds the file's attributes, first
 * cluster and size, while a longer name is spread over slots of 13 UTF-16 units tied to the short
 * name by its checksum. Writing and reading long-name slots share one table of unit positions.
 */
#include "fatfs/dir_slot.hpp"

#include <string>

#include "fatfs/little_endian.hpp"
#include "text/utf8.hpp"

namespace varnel::fatfs {

namespace {

void put16(DirSlot& s, std::size_t at, std::uint32_t v) { write_le(s, at, v, 2); }

// Where unit i (0..12) of a long-name slot lies.
constexpr std::size_t kUnitAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

}  // namespace

DirSlot make_dir_entry(const ShortName& name, std::uint8_t attr, std::uint32_t first_cluster, std::uint32_t size,
                       std::uint16_t time, std::uint16_t date) {
  DirSlot s{};
  for (std::size_t i = 0; i < 11; ++i) s[i] = static_cast<std::byte>(name[i]);
  s[11] = static_cast<std::byte>(attr);
  put16(s, 14, time);
  put16(s, 16, date);
  put16(s, 18, date);
  // The cluster number is split around the write stamp: 0x00012345 puts 0x0001 at byte 20 and
  // 0x2345 at byte 26.
  put16(s, 20, first_cluster >> 16);
  put16(s, 22, time);
  put16(s, 24, date);
  put16(s, 26, first_cluster & 0xFFFF);
  put16(s, 28, size & 0xFFFF);
  put16(s, 30, size >> 16);
  return s;
}

std::vector<DirSlot> make_lfn_entries(std::string_view long_name, const ShortName& short_name) {
  const std::u16string units = text::to_utf16(long_name);
  // Rounds up: 13 units take one slot, 14 take two, and an empty name takes none.
  const std::size_t parts = (units.size() + 12) / 13;
  const std::uint8_t sum = short_name_checksum(short_name);
  std::vector<DirSlot> out;
  for (std::size_t s = parts; s >= 1; --s) {
    DirSlot slot{};
    // Parts are numbered from 1 and stored highest first, the highest flagged with 0x40: a 20-unit
    // name gives 0x42, then 0x01.
    slot[0] = static_cast<std::byte>(s + (s == parts ? 0x40 : 0));
    slot[11] = static_cast<std::byte>(kAttrLongName);
    slot[13] = static_cast<std::byte>(sum);
    for (std::size_t i = 0; i < 13; ++i) {
      const std::size_t u = (s - 1) * 13 + i;
      std::uint32_t unit = 0xFFFF;
      if (u < units.size()) {
        unit = units[u];
      } else if (u == units.size()) {
        // One zero unit ends the name and 0xFFFF fills the rest; a name that exactly fills its
        // slots gets neither.
        unit = 0x0000;
      }
      put16(slot, kUnitAt[i], unit);
    }
    out.push_back(slot);
  }
  return out;
}

std::array<char16_t, 13> lfn_entry_units(const DirSlot& slot) {
  std::array<char16_t, 13> out{};
  for (std::size_t i = 0; i < 13; ++i) {
    out[i] = static_cast<char16_t>(read_le(slot, kUnitAt[i], 2));
  }
  return out;
}

}  // namespace varnel::fatfs
