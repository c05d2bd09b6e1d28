#pragma once
// The mounts of this machine that lie on a listed disk, judged by the kernel's word (see
// BlockTopology::disks_of). The helper takes a medium's volumes from this list.

#include <vector>

#include "enumerate/linux/sysfs_disks.hpp"

namespace varnel {

std::vector<linux_disks::MediumMount> list_medium_mounts();

}  // namespace varnel
