#pragma once
// Reading the files the kernel answers with (sysfs attributes, /proc tables).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnel::linux_disks {

// The whole file; nothing when it cannot be opened or read.
std::optional<std::string> read_system_file(const std::filesystem::path& p);

// The names in a folder, sorted; empty when it cannot be listed.
std::vector<std::string> sorted_entries(const std::filesystem::path& dir);

}  // namespace varnel::linux_disks
