/*
 * Lists, searches and extends FAT directories. Both kinds of directory, a fixed area or a cluster
 * chain, are first turned into a flat list of slot offsets, and the rest works on that list.
 * Listing gathers long-name slots until the short entry they precede, and lookups search the
 * finished listing. Adding an entry settles the short name first, then finds or makes room, and
 * writes the slots last. Nothing is cached, so each call reads the medium again.
 */
#include "fatfs/directory.hpp"

#include <algorithm>

#include "fatfs/fat_error.hpp"
#include "fatfs/fat_table.hpp"
#include "fatfs/little_endian.hpp"
#include "text/utf8.hpp"

namespace varnel::fatfs {

namespace {

ShortName slot_short_name(const DirSlot& s) {
  ShortName n;
  for (std::size_t i = 0; i < 11; ++i) n[i] = static_cast<char>(s[i]);
  return n;
}

// Lowers ASCII letters only; the bytes of other UTF-8 characters pass through unchanged, so
// accented letters still compare by case.
std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A long-name slot met before its short entry, kept with its place on the medium so the finished
// entry can list it.
struct PendingLfn {
  std::uint64_t offset;
  DirSlot slot;
};

// The long name the pending slots give the short entry `name`, when they belong to it.
std::optional<std::string> long_name_of(const std::vector<PendingLfn>& pending, const ShortName& name) {
  if (pending.empty()) return std::nullopt;
  // The checksum ties the slots to this short name. A mismatch means they were left by another
  // entry, and the file is then known by its short name alone.
  const std::uint8_t sum = short_name_checksum(name);
  const std::size_t n = pending.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<std::uint8_t>(pending[i].slot[13]) != sum) return std::nullopt;
    // Part numbers must count down to 1 without gaps: three pending slots must read 3, 2, 1. The
    // mask drops the 0x40 flag on the first of them.
    if ((static_cast<std::uint8_t>(pending[i].slot[0]) & 0x1F) != n - i) return std::nullopt;
  }
  std::u16string units;
  for (std::size_t i = n; i-- > 0;) {  // part 1 is the last pending slot
    for (char16_t u : lfn_entry_units(pending[i].slot)) {
      if (u == 0x0000) return text::from_utf16_strict(units);
      if (u != 0xFFFF) units.push_back(u);
    }
  }
  // Reached when no zero unit was met, as with a name of exactly 13 or 26 units.
  return text::from_utf16_strict(units);
}

// The directory's slots with their first bytes, and where the end-of-directory mark stands.
struct SlotScan {
  std::vector<std::uint64_t> offsets;
  std::vector<std::byte> first;
  std::size_t end = 0;  // index of the first 0x00 slot, or the slot count

  // Every slot from the end mark on counts as free, whatever stale bytes it holds: an entry
  // placed there must stay visible, so room is never found behind the mark.
  bool is_free(std::size_t i) const { return i >= end || first[i] == kSlotDeleted; }
};

Result<SlotScan> scan_slots(FatMedium& m, const FatVolume& v, const DirLoc& dir) {
  SlotScan scan;
  auto offsets = dir_slot_offsets(m, v, dir);
  if (!offsets) return fail(offsets.error());
  scan.offsets = std::move(*offsets);
  scan.end = scan.offsets.size();
  // Reading goes on past the end mark, because add_dir_entry needs the first byte of the slot that
  // follows the room it fills.
  for (std::size_t i = 0; i < scan.offsets.size(); ++i) {
    std::byte b{};
    if (auto r = m.read_into(scan.offsets[i], std::span(&b, 1)); !r) return fail(r.error());
    scan.first.push_back(b);
    // `end` still equal to the slot count means no mark has been seen yet, so later zero slots do
    // not move it.
    if (b == kSlotEnd && scan.end == scan.offsets.size()) scan.end = i;
  }
  return scan;
}

// Start index of the first run of k free slots.
std::optional<std::size_t> find_run(const SlotScan& scan, std::size_t k) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < scan.offsets.size(); ++i) {
    // A used slot restarts the count. With k = 3 and slots 4, 5 and 6 free, the run is complete at
    // i = 6 and starts at 6 + 1 - 3 = 4.
    run = scan.is_free(i) ? run + 1 : 0;
    if (run == k) return i + 1 - k;
  }
  return std::nullopt;
}

// Without a long name the planned short name must be unused, or the call fails. With one, the
// short name is an alias whose digit after '~' may change until it is unique.
Result<ShortName> choose_short_name(FatMedium& m, const FatVolume& v, const DirLoc& dir,
                                    const ShortNamePlan& plan) {
  if (!plan.long_name) {
    auto found = find_short_name(m, v, dir, plan.short_name);
    if (!found) return fail(found.error());
    if (*found) return fail(fat_fs_error("short name already exists"));
    return plan.short_name;
  }
  ShortName candidate = plan.short_name;
  const auto tilde = std::find(candidate.begin(), candidate.end(), '~');
  const auto digit = static_cast<std::size_t>(tilde - candidate.begin()) + 1;
  // The plan's alias must hold a '~' with at least one character after it; otherwise there is no
  // place for the digit.
  if (tilde == candidate.end() || digit >= candidate.size()) {
    return fail(fat_fs_error("short-name alias space exhausted"));
  }
  // Tries ~1 to ~9 and no further, so a tenth file with the same alias stem is refused. Each try
  // reads the whole directory listing again.
  for (char d = '1'; d <= '9'; ++d) {
    candidate[digit] = d;
    auto found = find_short_name(m, v, dir, candidate);
    if (!found) return fail(found.error());
    if (!*found) return candidate;
  }
  return fail(fat_fs_error("short-name alias space exhausted"));
}

}  // namespace

Result<std::vector<std::uint64_t>> dir_slot_offsets(FatMedium& m, const FatVolume& v, const DirLoc& dir) {
  std::vector<std::uint64_t> out;
  // No chain means a fixed area given by offset and size. A remainder shorter than 32 bytes at its
  // end is not a slot.
  if (!dir.chain) {
    for (std::uint64_t o = dir.offset; o + 32 <= dir.offset + dir.bytes; o += 32) out.push_back(o);
    return out;
  }
  auto clusters = chain_clusters(m, v, dir.first_cluster);
  if (!clusters) return fail(clusters.error());
  for (std::uint32_t c : *clusters) {
    const std::uint64_t base = v.cluster_offset(c);
    for (std::uint64_t o = 0; o + 32 <= v.cluster_bytes(); o += 32) out.push_back(base + o);
  }
  return out;
}

Result<std::vector<DirEntryInfo>> read_dir_entries(FatMedium& m, const FatVolume& v, const DirLoc& dir) {
  auto offsets = dir_slot_offsets(m, v, dir);
  if (!offsets) return fail(offsets.error());
  std::vector<DirEntryInfo> out;
  std::vector<PendingLfn> pending;
  for (std::uint64_t off : *offsets) {
    DirSlot s;
    if (auto r = m.read_into(off, s); !r) return fail(r.error());
    if (s[0] == kSlotEnd) break;
    // A deleted slot breaks the sequence, so long-name slots before it cannot attach to a later
    // short entry.
    if (s[0] == kSlotDeleted) {
      pending.clear();
      continue;
    }
    if (static_cast<std::uint8_t>(s[11]) == kAttrLongName) {
      pending.push_back({off, s});
      continue;
    }
    DirEntryInfo e;
    e.short_name = slot_short_name(s);
    e.long_name = long_name_of(pending, e.short_name);
    // The pending slots are listed even when the long name was rejected, so `slots` can hold more
    // than the short slot while `long_name` is empty.
    for (const auto& p : pending) e.slots.push_back(p.offset);
    e.slots.push_back(off);
    // On FAT32 a high word of 0x0001 and a low word of 0x2345 give cluster 0x12345; on FAT16 the
    // word at byte 20 is ignored.
    e.first_cluster = read_le(s, 26, 2) | (v.fat32 ? read_le(s, 20, 2) << 16 : 0);
    e.size = read_le(s, 28, 4);
    e.attr = static_cast<std::uint8_t>(s[11]);
    out.push_back(std::move(e));
    pending.clear();
  }
  return out;
}

Result<std::optional<DirEntryInfo>> find_dir_entry(FatMedium& m, const FatVolume& v, const DirLoc& dir,
                                                   std::string_view name) {
  auto entries = read_dir_entries(m, v, dir);
  if (!entries) return fail(entries.error());
  const std::string wanted = fold(name);
  // Two passes rather than one, so a long-name match late in the directory still beats a
  // short-name match near its start.
  for (const auto& e : *entries) {
    if (e.long_name && fold(*e.long_name) == wanted) return std::optional(e);
  }
  for (const auto& e : *entries) {
    if (fold(short_name_display(e.short_name)) == wanted) return std::optional(e);
  }
  return std::optional<DirEntryInfo>{};
}

// Compares the 11 stored bytes exactly, padding and case included, unlike find_dir_entry.
Result<std::optional<DirEntryInfo>> find_short_name(FatMedium& m, const FatVolume& v, const DirLoc& dir,
                                                    const ShortName& name) {
  auto entries = read_dir_entries(m, v, dir);
  if (!entries) return fail(entries.error());
  for (const auto& e : *entries) {
    if (e.short_name == name) return std::optional(e);
  }
  return std::optional<DirEntryInfo>{};
}

Status write_dir_slot(FatMedium& m, std::uint64_t offset, const DirSlot& slot) { return m.write_at(offset, slot); }

Result<bool> dir_has_room(FatMedium& m, const FatVolume& v, const DirLoc& dir, std::size_t k) {
  auto scan = scan_slots(m, v, dir);
  if (!scan) return fail(scan.error());
  return find_run(*scan, k).has_value();
}

Status add_dir_entry(FatMedium& m, const FatVolume& v, const DirLoc& dir, const ShortNamePlan& plan,
                     std::uint8_t attr, std::uint32_t first_cluster, std::uint32_t size, std::uint16_t time,
                     std::uint16_t date) {
  // The alias must be final before the slots are built, since each long-name slot carries the
  // checksum of the short name.
  auto chosen = choose_short_name(m, v, dir, plan);
  if (!chosen) return fail(chosen.error());
  std::vector<DirSlot> slots;
  if (plan.long_name) slots = make_lfn_entries(*plan.long_name, *chosen);
  slots.push_back(make_dir_entry(*chosen, attr, first_cluster, size, time, date));
  const std::size_t k = slots.size();

  auto scan = scan_slots(m, v, dir);
  if (!scan) return fail(scan.error());
  std::vector<std::uint64_t> room;
  if (auto start = find_run(*scan, k)) {
    room.assign(scan->offsets.begin() + static_cast<std::ptrdiff_t>(*start),
                scan->offsets.begin() + static_cast<std::ptrdiff_t>(*start + k));
    // Filling slots at or past the end mark: the slot after them becomes the new end mark, so
    // stale bytes behind the old mark never turn into entries.
    const std::size_t after = *start + k;
    // With the mark at slot 4 and three slots filled from 3, slot 6 is zeroed before any entry is
    // written. A run that ends at or before the mark leaves it in place, and a run reaching the
    // last slot needs none.
    if (after > scan->end && after < scan->offsets.size() && scan->first[after] != kSlotEnd) {
      if (auto r = write_dir_slot(m, scan->offsets[after], DirSlot{}); !r) return r;
    }
  } else {
    // A fixed root has no chain to extend, so lack of a long enough run is final there.
    if (!dir.chain) return fail(fat_fs_error("fixed root directory full"));
    // chain_clusters returns an empty list for such a start, and back() below needs at least one
    // cluster.
    if (!v.is_data_cluster(dir.first_cluster)) return fail(fat_fs_error("directory cluster chain invalid"));
    auto chain = chain_clusters(m, v, dir.first_cluster);
    if (!chain) return fail(chain.error());
    std::uint32_t last = chain->back();
    while (room.size() < k) {
      auto c = alloc_cluster(m, v);
      if (!c) return fail(c.error());
      // alloc_cluster has already marked the new cluster as end of chain, so linking it to the old
      // tail leaves the chain properly ended after each round.
      if (auto r = write_fat_entry(m, v, last, *c); !r) return r;
      for (std::uint64_t o = 0; o + 32 <= v.cluster_bytes(); o += 32) room.push_back(v.cluster_offset(*c) + o);
      last = *c;
    }
    // New clusters come zeroed, so the slots beyond the k used ones read as the end mark.
    room.resize(k);
    // The old clusters' free slots from the end mark on are left unused; marked deleted, they no
    // longer end the directory before the new entries.
    for (std::size_t i = scan->end; i < scan->offsets.size(); ++i) {
      const std::byte deleted = kSlotDeleted;
      if (auto r = m.write_at(scan->offsets[i], std::span(&deleted, 1)); !r) return r;
    }
  }
  // The short entry is the last slot, so it is written only after its long-name slots have
  // succeeded.
  for (std::size_t i = 0; i < k; ++i) {
    if (auto r = write_dir_slot(m, room[i], slots[i]); !r) return r;
  }
  return {};
}

}  // namespace varnel::fatfs
