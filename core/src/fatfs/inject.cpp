#include "fatfs/inject.hpp"

#include <algorithm>
#include <optional>

#include "fatfs/directory.hpp"
#include "fatfs/dos_time.hpp"
#include "fatfs/fat_error.hpp"
#include "fatfs/fat_table.hpp"
#include "fatfs/medium.hpp"
#include "fatfs/volume.hpp"

namespace varnel::fatfs {

namespace {

constexpr std::string_view kPresetDir = "quilmere";

std::span<const std::byte> bytes_of(std::string_view s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

// Gives back clusters taken for a file or directory that was never entered (best effort).
void give_back(FatMedium& m, const FatVolume& v, const std::vector<std::uint32_t>& clusters) {
  for (std::uint32_t c : clusters) (void)write_fat_entry(m, v, c, 0);
}

// The preset directory, created when missing.
Result<DirLoc> preset_dir(FatMedium& m, const FatVolume& v, DosTimeDate when) {
  auto found = find_dir_entry(m, v, v.root, kPresetDir);
  if (!found) return fail(found.error());
  if (*found) {
    if (((*found)->attr & kAttrDirectory) == 0) return fail(fat_fs_error("inject dir name collides with a file"));
    // A damaged entry would have the engine walk or link reserved FAT entries.
    if (!v.is_data_cluster((*found)->first_cluster)) return fail(fat_fs_error("inject dir first cluster invalid"));
    return DirLoc{true, (*found)->first_cluster, 0, 0};
  }
  auto plan = plan_short_name(kPresetDir);
  if (!plan) return fail(plan.error());
  // A fixed root without a free slot fails here, before a cluster is taken.
  if (!v.root.chain) {
    auto room = dir_has_room(m, v, v.root, 1);
    if (!room) return fail(room.error());
    if (!*room) return fail(fat_fs_error("fixed root directory full"));
  }
  auto cluster = alloc_cluster(m, v);
  if (!cluster) return fail(cluster.error());
  const DirSlot dot = make_dir_entry(short_name_from("."), kAttrDirectory, *cluster, 0, when.time, when.date);
  const DirSlot dotdot = make_dir_entry(short_name_from(".."), kAttrDirectory, 0, 0, when.time, when.date);
  Status made = write_dir_slot(m, v.cluster_offset(*cluster), dot);
  if (made) made = write_dir_slot(m, v.cluster_offset(*cluster) + 32, dotdot);
  if (made) made = add_dir_entry(m, v, v.root, *plan, kAttrDirectory, *cluster, 0, when.time, when.date);
  if (!made) {
    give_back(m, v, {*cluster});
    return fail(made.error());
  }
  return DirLoc{true, *cluster, 0, 0};
}

// Takes the clusters for `data`, links them and writes the data; gives the first cluster (0 for
// empty data). On failure every cluster taken is given back.
Result<std::uint32_t> store_data(FatMedium& m, const FatVolume& v, std::string_view data) {
  if (data.empty()) return 0u;
  const std::uint64_t cb = v.cluster_bytes();
  const std::uint64_t n = (data.size() + cb - 1) / cb;
  std::vector<std::uint32_t> taken;
  auto failed = [&](CoreError e) {
    give_back(m, v, taken);
    return fail(std::move(e));
  };
  for (std::uint64_t i = 0; i < n; ++i) {
    auto c = alloc_cluster(m, v);
    if (!c) return failed(c.error());
    taken.push_back(*c);
  }
  for (std::size_t i = 0; i + 1 < taken.size(); ++i) {
    if (auto r = write_fat_entry(m, v, taken[i], taken[i + 1]); !r) return failed(r.error());
  }
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const std::string_view part = data.substr(i * cb, cb);
    if (auto r = m.write_at(v.cluster_offset(taken[i]), bytes_of(part)); !r) return failed(r.error());
  }
  return taken.front();
}

Status inject_one(FatMedium& m, const FatVolume& v, const DirLoc& dir, const InjectFileMsg& file,
                  const ShortNamePlan& plan, DosTimeDate when) {
  auto existing = find_dir_entry(m, v, dir, file.name);
  if (!existing) return fail(existing.error());
  if (*existing && ((*existing)->attr & kAttrDirectory) != 0) {
    return fail(fat_fs_error("inject target name collides with a directory"));
  }
  auto first = store_data(m, v, file.text);
  if (!first) return fail(first.error());
  const auto size = static_cast<std::uint32_t>(file.text.size());

  if (*existing) {
    const std::byte deleted = kSlotDeleted;
    for (std::uint64_t slot : (*existing)->slots) {
      if (auto r = m.write_at(slot, std::span(&deleted, 1)); !r) {
        if (*first >= 2) (void)free_chain(m, v, *first);
        return r;
      }
    }
  }
  auto added = add_dir_entry(m, v, dir, plan, kAttrArchive, *first, size, when.time, when.date);
  if (added) {
    if (*existing && (*existing)->first_cluster >= 2) return free_chain(m, v, (*existing)->first_cluster);
    return {};
  }
  // Put the old file back. The new data is given back when no file was replaced, or when the old
  // entry stands again; after a failed putting back the directory is left as it is.
  bool give_back_new = true;
  if (*existing) {
    const DirEntryInfo& old = **existing;
    give_back_new =
        add_dir_entry(m, v, dir, plan, old.attr, old.first_cluster, old.size, when.time, when.date).has_value();
  }
  if (give_back_new && *first >= 2) (void)free_chain(m, v, *first);
  return added;
}

// Reads a file's bytes back from the medium through its directory entry.
Result<std::optional<std::string>> read_back(FatMedium& m, const FatVolume& v, const DirLoc& dir,
                                             std::string_view name) {
  auto entry = find_dir_entry(m, v, dir, name);
  if (!entry) return fail(entry.error());
  if (!*entry || ((*entry)->attr & kAttrDirectory) != 0) return std::optional<std::string>{};
  const std::uint64_t size = (*entry)->size;
  std::string out;
  std::vector<std::byte> cluster(v.cluster_bytes());
  std::uint32_t c = (*entry)->first_cluster;
  std::uint64_t visited = 0;
  while (v.is_data_cluster(c) && out.size() < size && visited < static_cast<std::uint64_t>(v.cluster_count) + 1) {
    if (auto r = m.read_into(v.cluster_offset(c), cluster); !r) return fail(r.error());
    const std::uint64_t keep = std::min<std::uint64_t>(cluster.size(), size - out.size());
    out.append(reinterpret_cast<const char*>(cluster.data()), keep);
    ++visited;
    auto next = next_cluster(m, v, c);
    if (!next) return fail(next.error());
    if (!*next) break;
    c = **next;
  }
  return std::optional(std::move(out));
}

}  // namespace

Result<std::vector<InjectedFile>> inject_files_fat(WriteTarget& target, std::uint64_t alignment,
                                                   std::span<const InjectFileMsg> entries,
                                                   std::uint64_t now_unix) {
  FatMedium m(target, alignment);
  auto volume = open_fat_volume(m);
  if (!volume) return fail(volume.error());
  const FatVolume& v = *volume;
  const DosTimeDate when = dos_time_date(now_unix);

  // Every name is planned before anything is written.
  std::vector<ShortNamePlan> plans;
  for (const auto& e : entries) {
    auto plan = plan_short_name(e.name);
    if (!plan) return fail(plan.error());
    plans.push_back(std::move(*plan));
  }

  auto dir = preset_dir(m, v, when);
  if (!dir) return fail(dir.error());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto r = inject_one(m, v, *dir, entries[i], plans[i], when); !r) return fail(r.error());
  }

  // What is returned is what the medium holds, not what the cache remembers.
  m.drop_cache();
  std::vector<InjectedFile> out;
  for (const auto& e : entries) {
    auto got = read_back(m, v, *dir, e.name);
    if (!got) return fail(got.error());
    if (!*got || **got != e.text) return fail("RK-INJECT-VERIFY", "readback mismatch: " + e.name);
    out.push_back({e.name, std::move(**got)});
  }
  return out;
}

}  // namespace varnel::fatfs
