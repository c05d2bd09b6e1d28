/*
 * Answers the enumeration calls on Linux by forwarding each to linux_disks with default-built
 * SystemRoots. Nothing is kept between calls here.
 */
#include "enumerate/enumerator.hpp"
#include "enumerate/linux/medium_mounts.hpp"
#include "enumerate/linux/sysfs_disks.hpp"

namespace varnel {

std::vector<Device> list_target_disks(const std::filesystem::path& app_data_path) {
  return linux_disks::list_target_disks(app_data_path, linux_disks::SystemRoots{});
}

std::vector<std::string> list_drive_letters() { return linux_disks::list_drive_letters(linux_disks::SystemRoots{}); }

std::vector<std::uint32_t> volume_disk_numbers(std::string_view volume) {
  return linux_disks::volume_disk_numbers(volume, linux_disks::SystemRoots{});
}

// Declared in a Linux header, not in enumerator.hpp, because its result type exists only on Linux.
std::vector<linux_disks::MediumMount> list_medium_mounts() {
  return linux_disks::list_medium_mounts(linux_disks::SystemRoots{});
}

}  // namespace varnel
