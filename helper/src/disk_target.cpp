#include "disk_target.hpp"

#include <algorithm>

#include "os_call_error.hpp"

namespace varnel::helper {

DiskTarget::DiskTarget(DiskSystem& system, std::vector<VolumeHandle> volumes, std::unique_ptr<RawDisk> disk)
    : system_(system), volumes_(std::move(volumes)), disk_(std::move(disk)) {}

DiskTarget::~DiskTarget() {
  disk_.reset();
  for (auto v : volumes_) system_.close_volume(v);
}

std::optional<std::uint32_t> parse_disk_number(std::string_view position_id) {
  constexpr std::string_view kPrefix = "PhysicalDrive";
  if (!position_id.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = position_id.substr(kPrefix.size());
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

std::vector<std::string> volumes_on_disk(DiskSystem& system, std::uint32_t disk_number) {
  std::vector<std::string> out;
  for (auto& name : system.volume_names()) {
    auto disks = system.volume_disk_numbers(name);
    if (std::find(disks.begin(), disks.end(), disk_number) != disks.end()) out.push_back(std::move(name));
  }
  return out;
}

namespace {

// Rounds of taking volumes before whatever is still there counts as holding the disk.
constexpr int kVolumeRounds = 16;

std::unexpected<HelperError> held_by_others(const Device& device, const std::vector<std::string>& holders) {
  std::string detail = device.os_path + " is in use: ";
  for (std::size_t i = 0; i < holders.size(); ++i) detail += (i == 0 ? "" : "; ") + holders[i];
  return helper_fail("RK-MEDIA-BUSY", std::move(detail));
}

}  // namespace

HelperResult<OpenedTarget> open_disk_locked(const Device& device, DiskSystem& system, const HeldJudge& judge) {
  auto number = parse_disk_number(device.position_id);
  if (!number) return helper_fail("RK-HELPER-MISMATCH", "bad position_id " + device.position_id);

  // A disk that something else keeps busy is refused before any of its volumes is touched.
  if (auto others = system.holders(device, *number, false); !others.empty()) return held_by_others(device, others);

  std::vector<VolumeHandle> volumes;
  auto release_volumes = [&] {
    for (auto v : volumes) system.close_volume(v);
    volumes.clear();
  };
  // The volumes are listed again after each round: taking one may uncover another of the disk
  // (Linux: the medium mounted twice at one point, the lower mount on top once the upper is gone).
  for (int round = 0; round < kVolumeRounds; ++round) {
    const std::vector<std::string> names = volumes_on_disk(system, *number);
    if (names.empty()) break;
    for (const auto& name : names) {
      auto v = system.open_volume(name);
      if (!v && v.error() == kVolumeGone) continue;
      if (!v) {
        release_volumes();
        if (v.error() == kNotTheJudgedVolume) {
          return helper_fail("RK-MEDIA-BUSY",
                             "open volume " + name + ": it cannot be shown to be the mount found on the disk");
        }
        return helper_fail("RK-MEDIA-BUSY", os_call_failure("open volume " + name, v.error()));
      }
      volumes.push_back(*v);
      if (auto r = system.lock_volume(*v); !r) {
        release_volumes();
        return helper_fail("RK-MEDIA-BUSY", os_call_failure("lock volume " + name, r.error()));
      }
      if (auto r = system.dismount_volume(*v); !r) {
        release_volumes();
        return helper_fail("RK-MEDIA-BUSY", os_call_failure("dismount volume " + name, r.error()));
      }
    }
  }
  // A volume of the disk still there after the rounds (or that came meanwhile) is in the way.
  if (auto others = system.holders(device, *number, true); !others.empty()) {
    release_volumes();
    return held_by_others(device, others);
  }

  auto disk = system.open_raw_disk(device.os_path);
  if (!disk) {
    release_volumes();
    int n = disk.error();
    if (is_in_use(n)) {
      return helper_fail("RK-MEDIA-BUSY",
                         "open " + device.os_path + ": in use by another program (" + os_error_number(n) + ")");
    }
    return helper_fail(is_access_denied(n) ? "RK-HELPER-DENIED" : "RK-WRITE-IO",
                       os_call_failure("open " + device.os_path, n));
  }

  // Held now, so nothing new can claim it: the disk held must be the one judged, and nothing
  // else may hold it, before a byte is written.
  const auto judge_held = [&]() -> HelperStatus {
    auto held = system.held_disk(**disk, device, judge.list_now);
    if (!held) return std::unexpected(held.error());
    if (judge.check) {
      if (auto r = judge.check(*held); !r) return r;
    }
    if (auto others = system.holders(device, *number, true); !others.empty()) return held_by_others(device, others);
    return {};
  };
  if (auto held_ok = judge_held(); !held_ok) {
    disk->reset();
    release_volumes();
    return std::unexpected(held_ok.error());
  }

  std::uint32_t sector = (*disk)->bytes_per_sector();
  OpenedTarget out;
  out.alignment = sector == 0 ? 512 : sector;
  out.target = std::make_unique<DiskTarget>(system, std::move(volumes), std::move(*disk));
  return out;
}

}  // namespace varnel::helper
