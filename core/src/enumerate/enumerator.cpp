/*
 * Wraps list_target_disks in the DiskEnumerator interface, bound to one app-data path that is
 * stored at construction.
 */
#include "enumerate/enumerator.hpp"

namespace varnel {

namespace {
class MachineDiskEnumerator final : public DiskEnumerator {
 public:
  explicit MachineDiskEnumerator(std::filesystem::path p) : app_data_path_(std::move(p)) {}
  // The plain vector converts to a successful Result, so no error starts here.
  Result<std::vector<Device>> enumerate() override { return list_target_disks(app_data_path_); }

 private:
  std::filesystem::path app_data_path_;
};
}  // namespace

std::unique_ptr<DiskEnumerator> new_disk_enumerator(std::filesystem::path app_data_path) {
  return std::make_unique<MachineDiskEnumerator>(std::move(app_data_path));
}

}  // namespace varnel
