#pragma once
// The three progress events the interface listens to, and their payloads: compact JSON objects
// with the keys in sorted order and every number an unsigned 64-bit integer.

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/app_handle.hpp"

namespace varnel::app {

inline constexpr std::string_view kImageDownloadProgressEvent = "image-download-progress";
inline constexpr std::string_view kUpdateProgressEvent = "update-progress";
inline constexpr std::string_view kWriteProgressEvent = "write-progress";

// {"downloaded":n,"phase":"download"|"verify","total":n}
std::string image_download_payload(std::uint64_t downloaded, std::string_view phase, std::uint64_t total);
// {"downloaded":n,"total":n}
std::string update_progress_payload(std::uint64_t downloaded, std::uint64_t total);
// {"bytes":n,"pct":n,"phase":"writing"|"verifying","total":n}
std::string write_progress_payload(std::uint64_t bytes, std::uint64_t pct, std::string_view phase, std::uint64_t total);

}  // namespace varnel::app
