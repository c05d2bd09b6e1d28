// The disk enumeration of the road test's own build of varnel and varnel_helper: the machine's
// code (sysfs, mountinfo, udev data) run over a fixture tree instead of the machine's roots.
//
// VARNEL_FIXTURE_DISKS names the tree: sys/ (block/ and devices/ as the kernel lays them out),
// mountinfo (a file, or a link to /proc/self/mountinfo where the machine's real mounts are to be
// judged), udev/ (the udev database's b<major:minor> files) and dev/, which holds the device
// nodes the disks' "/dev/<name>" paths stand for (the test links a loop device there). Without
// the variable the tree is an empty folder, so no disk at all is listed.
//
// This file takes the place of enumerator_linux.cpp at link time; it is built into the test
// programs only and never into the program that is shipped.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "enumerate/enumerator.hpp"
#include "enumerate/linux/medium_mounts.hpp"
#include "enumerate/linux/sysfs_disks.hpp"

namespace varnel {

namespace {

std::filesystem::path fixture_root() {
  const char* v = std::getenv("VARNEL_FIXTURE_DISKS");
  return v != nullptr && *v != '\0' ? std::filesystem::path(v) : std::filesystem::path("/nonexistent/varnel-fixture");
}

linux_disks::SystemRoots fixture_roots() {
  const std::filesystem::path root = fixture_root();
  return {root / "sys", root / "mountinfo", root / "udev"};
}

}  // namespace

std::vector<Device> list_target_disks(const std::filesystem::path& app_data_path) {
  std::vector<Device> disks = linux_disks::list_target_disks(app_data_path, fixture_roots());
  const std::string dev = "/dev/";
  for (Device& d : disks) {
    if (d.os_path.starts_with(dev)) d.os_path = (fixture_root() / "dev" / d.os_path.substr(dev.size())).string();
  }
  return disks;
}

std::vector<std::string> list_drive_letters() { return linux_disks::list_drive_letters(fixture_roots()); }

std::vector<std::uint32_t> volume_disk_numbers(std::string_view volume) {
  return linux_disks::volume_disk_numbers(volume, fixture_roots());
}

std::vector<linux_disks::MediumMount> list_medium_mounts() {
  return linux_disks::list_medium_mounts(fixture_roots());
}

}  // namespace varnel
