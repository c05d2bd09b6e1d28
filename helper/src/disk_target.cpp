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

HelperResult<OpenedTarget> open_disk_locked(const Device& device, DiskSystem& system) {
  auto number = parse_disk_number(device.position_id);
  if (!number) return helper_fail("RK-HELPER-MISMATCH", "bad position_id " + device.position_id);

  std::vector<VolumeHandle> volumes;
  auto release_volumes = [&] {
    for (auto v : volumes) system.close_volume(v);
    volumes.clear();
  };
  for (const auto& name : volumes_on_disk(system, *number)) {
    auto v = system.open_volume(name);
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

  auto disk = system.open_raw_disk(device.os_path);
  if (!disk) {
    release_volumes();
    int n = disk.error();
    return helper_fail(is_access_denied(n) ? "RK-HELPER-DENIED" : "RK-WRITE-IO",
                       os_call_failure("open " + device.os_path, n));
  }
  std::uint32_t sector = (*disk)->bytes_per_sector();
  OpenedTarget out;
  out.alignment = sector == 0 ? 512 : sector;
  out.target = std::make_unique<DiskTarget>(system, std::move(volumes), std::move(*disk));
  return out;
}

}  // namespace varnel::helper
