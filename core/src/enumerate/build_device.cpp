/*
 * Assembles one Device from facts gathered elsewhere: the disk number gives the names and the two
 * membership flags, the descriptor gives model, serial and bus. It asks the system nothing itself.
 */
#include "enumerate/build_device.hpp"

#include <algorithm>

namespace varnel {

std::string position_id_for(std::uint32_t n) { return "PhysicalDrive" + std::to_string(n); }
std::string physical_drive_path(std::uint32_t n) { return "\\\\.\\PhysicalDrive" + std::to_string(n); }

Device build_device(std::uint32_t n, const StorageDescriptorInfo& info, std::optional<std::uint64_t> capacity,
                    std::optional<VolumeFingerprint> fingerprint, const std::vector<std::uint32_t>& system_disks,
                    const std::vector<std::uint32_t>& app_data_disks, std::optional<std::string> os_path) {
  auto has = [n](const std::vector<std::uint32_t>& v) { return std::find(v.begin(), v.end(), n) != v.end(); };
  Device d;
  d.position_id = position_id_for(n);
  // The caller's path is moved out of the by-value parameter; the Windows path is built only when
  // none was given.
  d.os_path = os_path ? std::move(*os_path) : physical_drive_path(n);
  d.model = info.model;
  d.serial = info.serial;
  d.capacity_bytes = capacity;
  d.bus = bus_from_type(info.bus_type, info.removable);
  d.removable = info.removable;
  d.is_system = has(system_disks);
  d.whole = true;
  d.hosts_app_data = has(app_data_disks);
  d.fingerprint = std::move(fingerprint);
  return d;
}

std::optional<std::string> drive_text(std::string_view s) {
  if (s.size() < 2) return std::nullopt;
  // Cutting after two bytes must not split a character: "C:\" passes, but in "Cé" (43 C3 A9) the
  // third byte A9 continues the second, so there is no drive.
  if (s.size() > 2 && (static_cast<unsigned char>(s[2]) & 0xC0) == 0x80) return std::nullopt;
  return std::string(s.substr(0, 2));
}

}  // namespace varnel
