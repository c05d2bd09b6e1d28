#pragma once
// The Linux disk system over a given way of judging the medium's mounts (the machine's
// mountinfo in the program; a hand-made list in tests).

#include <functional>
#include <memory>
#include <vector>

#include "disk_system.hpp"
#include "enumerate/linux/sysfs_disks.hpp"

namespace varnel::helper {

using MountJudge = std::function<std::vector<linux_disks::MediumMount>()>;

std::unique_ptr<DiskSystem> new_linux_disk_system(MountJudge judge);

}  // namespace varnel::helper
