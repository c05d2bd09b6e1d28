#pragma once
// The start record: step "app", event "app.start", with version, os, exe_path and log_path.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnel::app {

// "linux" on the Linux build, "windows" on the Windows build.
std::string_view os_text();

// The record's fields in order; absent paths give the empty text; characters a path cannot
// represent as UTF-8 become U+FFFD.
std::vector<std::pair<std::string, std::string>> start_record_fields(
    const std::optional<std::filesystem::path>& exe_path, const std::optional<std::filesystem::path>& log_path);

// Writes the record through the process log.
void log_start(const std::optional<std::filesystem::path>& log_path);

}  // namespace varnel::app
