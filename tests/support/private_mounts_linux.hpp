#pragma once
// For tests that mount (as root): this process moves into a mount namespace of its own, with every
// mount private, so whatever the test mounts is gone with the process, also when it fails or is
// killed, and no mount of the machine is touched. And the mounts this process sees.
#include <sched.h>
#include <sys/mount.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "enumerate/linux/mountinfo.hpp"

namespace varnel::testing {

// True once this process has a private mount namespace (made on the first call).
inline bool private_mount_namespace() {
  static const bool made =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return made;
}

inline std::vector<linux_disks::MountEntry> own_mounts() {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return linux_disks::parse_mountinfo(text);
}

// The topmost mount at exactly that mount point.
inline std::optional<linux_disks::MountEntry> mount_at(const std::string& point) {
  std::optional<linux_disks::MountEntry> found;
  for (auto& m : own_mounts()) {
    if (m.mount_point == point) found = m;
  }
  return found;
}

inline bool is_mounted(std::uint64_t mount_id) {
  for (const auto& m : own_mounts()) {
    if (m.mount_id == mount_id) return true;
  }
  return false;
}

}  // namespace varnel::testing
