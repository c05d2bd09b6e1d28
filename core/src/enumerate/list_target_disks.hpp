#pragma once
// The disk enumeration written over the Windows queries (see disk_queries.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enumerate/descriptor.hpp"
#include "enumerate/device.hpp"
#include "enumerate/disk_queries.hpp"

namespace varnel {

// The physical disks 0 to 63 that open and describe themselves, in ascending number, with the
// system disk, the disk of `app_data_text` and each disk's first fingerprint marked. Never fails.
std::vector<Device> list_target_disks(DiskQueries& q, std::string_view app_data_text);

// What one opened disk says about itself: its storage descriptor and its length.
struct DiskDescription {
  StorageDescriptorInfo info;
  std::optional<std::uint64_t> capacity;
};
// Nothing when the descriptor query fails or its reply cannot be read.
std::optional<DiskDescription> describe_disk(QueryHandle& disk);

// The disk number the opened disk answers with (IOCTL_STORAGE_GET_DEVICE_NUMBER); nothing when
// it does not answer.
std::optional<std::uint32_t> disk_number_of(QueryHandle& disk);

// "A:".."Z:" for each drive present, in letter order.
std::vector<std::string> list_drive_letters(DiskQueries& q);

// The disk numbers a volume ("E:", trailing backslashes allowed) lies on, in extent order;
// empty when the volume cannot be opened or queried.
std::vector<std::uint32_t> volume_disk_numbers(DiskQueries& q, std::string_view volume);

}  // namespace varnel
