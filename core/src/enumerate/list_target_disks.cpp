/*
 * Finds the Windows disks by asking the system through DiskQueries and turning the binary replies
 * into devices. list_target_disks first learns the disks of the Windows folder and of the app
 * data, then gathers volume fingerprints by disk number, and last probes the physical drives and
 * joins the results for each. The order matters, because each device is built from the lists as
 * they stand at that moment. A query that fails drops its own contribution and the rest goes on.
 */
#include "enumerate/list_target_disks.hpp"

#include <algorithm>
#include <array>

#include "enumerate/build_device.hpp"
#include "enumerate/descriptor.hpp"
#include "enumerate/fingerprint.hpp"
#include "enumerate/replies.hpp"
#include "text/utf8.hpp"

namespace varnel {

namespace {

// Cuts at the first NUL within the buffer's limit; with no NUL, find gives npos and min keeps all
// the units.
std::string units_to_text(const std::u16string& buffer) {
  std::u16string_view units(buffer);
  units = units.substr(0, std::min(units.size(), kNameBufferUnits));
  units = units.substr(0, std::min(units.size(), units.find(u'\0')));
  return text::from_utf16(units);
}

void collect_fingerprints(DiskQueries& q, FingerprintMap& map) {
  for (const std::string& drive : list_drive_letters(q)) {
    std::string root = drive + "\\";
    std::uint32_t type = q.drive_type(root);
    if (type != kDriveRemovable && type != kDriveFixed) continue;
    std::vector<std::uint32_t> disks = volume_disk_numbers(q, drive);
    auto names = q.volume_information(root);
    // A drive without a readable volume, such as an empty card reader, gives no fingerprint and is
    // passed over.
    if (!names) continue;
    auto space = q.disk_free_space(root);
    if (!space) continue;
    merge_fingerprint(map, disks,
                      make_fingerprint(units_to_text(names->fs_name), units_to_text(names->label), space->total_bytes,
                                       space->total_free_bytes));
  }
}

// Asks for the length first, and for the geometry only when that query fails or its reply is too
// short to hold a length.
std::optional<std::uint64_t> query_capacity(QueryHandle& disk) {
  if (auto r = disk.control(ioctl::disk_get_length_info, {}, ioctl::length_info_size)) {
    if (auto c = capacity_from_length_info(*r, r->size())) return c;
  }
  if (auto r = disk.control(ioctl::disk_get_drive_geometry_ex, {}, ioctl::geometry_ex_size)) {
    return capacity_from_geometry_ex(*r, r->size());
  }
  return std::nullopt;
}

}  // namespace

std::optional<DiskDescription> describe_disk(QueryHandle& disk) {
  const std::array<std::uint8_t, 12> standard_query{};  // StorageDeviceProperty, PropertyStandardQuery
  auto reply = disk.control(ioctl::storage_query_property, standard_query, ioctl::storage_query_size);
  if (!reply || reply->size() < 36) return std::nullopt;
  auto info = parse_storage_descriptor(*reply, std::min(reply->size(), ioctl::storage_query_size));
  if (!info) return std::nullopt;
  return DiskDescription{std::move(*info), query_capacity(disk)};
}

std::optional<std::uint32_t> disk_number_of(QueryHandle& disk) {
  auto reply = disk.control(ioctl::storage_get_device_number, {}, ioctl::device_number_size);
  if (!reply) return std::nullopt;
  return device_number_from_reply(*reply, reply->size());
}

std::vector<std::string> list_drive_letters(DiskQueries& q) {
  std::uint32_t mask = q.logical_drives();
  std::vector<std::string> drives;
  for (int i = 0; i < 26; ++i) {
    // Bit 0 stands for A, so a mask of 12 (bits 2 and 3) gives "C:" and "D:".
    if (mask & (1u << i)) drives.push_back(std::string(1, static_cast<char>('A' + i)) + ":");
  }
  return drives;
}

std::vector<std::uint32_t> volume_disk_numbers(DiskQueries& q, std::string_view volume) {
  while (!volume.empty() && volume.back() == '\\') volume.remove_suffix(1);
  auto handle = q.open_for_query("\\\\.\\" + std::string(volume));
  if (!handle) return {};
  auto reply = handle->control(ioctl::volume_get_volume_disk_extents, {}, ioctl::extents_size);
  if (!reply) return {};
  return parse_disk_extents(*reply, reply->size());
}

std::vector<Device> list_target_disks(DiskQueries& q, std::string_view app_data_text) {
  std::vector<std::uint32_t> system_disks, app_data_disks;
  if (auto windows = q.windows_directory()) {
    if (auto drive = drive_text(text::from_utf16(*windows))) system_disks = volume_disk_numbers(q, *drive);
  }
  if (auto drive = drive_text(app_data_text)) app_data_disks = volume_disk_numbers(q, *drive);
  FingerprintMap fingerprints;
  collect_fingerprints(q, fingerprints);

  std::vector<Device> devices;
  for (std::uint32_t n = 0; n <= kHighestDiskNumber; ++n) {
    auto disk = q.open_for_query(physical_drive_path(n));
    // Drive numbers can have gaps, so a number that does not open is skipped and does not end the
    // search.
    if (!disk) continue;
    auto described = describe_disk(*disk);
    if (!described) continue;
    if (auto layout = disk->control(ioctl::disk_get_drive_layout_ex, {}, ioctl::layout_size)) {
      // The number is added before build_device runs for this disk, which is given system_disks as
      // it stands. The find keeps it from being entered twice when the Windows folder already lies
      // on this disk.
      if (layout_has_efi_system_partition(*layout, std::min(layout->size(), ioctl::layout_size)) &&
          std::find(system_disks.begin(), system_disks.end(), n) == system_disks.end()) {
        system_disks.push_back(n);
      }
    }
    std::optional<VolumeFingerprint> fingerprint;
    if (auto it = fingerprints.find(n); it != fingerprints.end()) fingerprint = it->second;
    devices.push_back(build_device(n, described->info, described->capacity, std::move(fingerprint), system_disks,
                                   app_data_disks));
  }
  return devices;
}

}  // namespace varnel
