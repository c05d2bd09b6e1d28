// The machine's own volumes as the helper takes them: a volume whose handle the helper holds is
// not listed again (its letter stays while it is locked), so listing again after a round of
// taking gives only what is left. Uses whatever drive can be opened; skips when none can.
#include <gtest/gtest.h>

#include <algorithm>

#include "disk_system.hpp"

namespace varnel::helper {
namespace {

bool listed(DiskSystem& disks, const std::string& name) {
  const auto names = disks.volume_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(WindowsDisks, AVolumeHeldOpenIsNotListedAgain) {
  DiskSystem& disks = platform_disk_system();
  for (const std::string& name : disks.volume_names()) {
    auto v = disks.open_volume(name);
    if (!v) continue;
    EXPECT_FALSE(listed(disks, name));
    disks.close_volume(*v);
    EXPECT_TRUE(listed(disks, name));
    return;
  }
  GTEST_SKIP() << "no volume can be opened here; skipped";
}

}  // namespace
}  // namespace varnel::helper
