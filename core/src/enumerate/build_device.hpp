#pragma once
// Turning what was learnt about one disk into its Device record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enumerate/descriptor.hpp"
#include "enumerate/device.hpp"

namespace varnel {

// "PhysicalDrive<n>" and "\\.\PhysicalDrive<n>".
std::string position_id_for(std::uint32_t disk_number);
std::string physical_drive_path(std::uint32_t disk_number);

// position_id and os_path from the number, model/serial/removable from the info, the bus by
// the bus table, is_system and hosts_app_data by membership of the number, whole always true.
// `os_path` is the Windows disk path unless another is given (the Linux stand-in passes
// /dev/<name>).
Device build_device(std::uint32_t disk_number, const StorageDescriptorInfo& info,
                    std::optional<std::uint64_t> capacity, std::optional<VolumeFingerprint> fingerprint,
                    const std::vector<std::uint32_t>& system_disks, const std::vector<std::uint32_t>& app_data_disks,
                    std::optional<std::string> os_path = std::nullopt);

// The drive rule: the first two bytes ("C:") when the text is exactly two bytes long, or
// longer with a third byte that is not a UTF-8 continuation byte; otherwise nothing.
std::optional<std::string> drive_text(std::string_view path_text);

}  // namespace varnel
