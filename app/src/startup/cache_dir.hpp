#pragma once
// The working directory: VARNEL_CACHE exactly as the OS gives it when the variable exists (an
// empty value is the empty path, i.e. the current directory), else the system's temporary
// directory joined with "varnel-cache". Created with its parents each time; a failure is ignored.

#include <filesystem>
#include <optional>

namespace varnel::app {

inline constexpr const char* kCacheVariable = "VARNEL_CACHE";
inline constexpr const char* kCacheDirName = "varnel-cache";

std::filesystem::path cache_dir();

// The rule without the environment: `variable` is VARNEL_CACHE's value when it exists.
std::filesystem::path cache_dir_from(const std::optional<std::filesystem::path>& variable,
                                     const std::filesystem::path& temp_dir);

// VARNEL_CACHE as an OS string (not converted through any code page), when it exists.
std::optional<std::filesystem::path> cache_variable();

}  // namespace varnel::app
