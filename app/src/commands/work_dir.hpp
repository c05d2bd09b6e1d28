#pragma once
// The working directory and the environment paths the commands read, as the OS gives them.

#include <filesystem>
#include <optional>
#include <string_view>

namespace varnel::app {

// An environment variable's value as a path, exactly as set (no check of form or emptiness);
// nothing when the variable does not exist.
std::optional<std::filesystem::path> env_path(std::string_view name);

// VARNEL_CACHE when it exists, else the temporary directory joined with "varnel-cache";
// created with its parents (a failure is ignored).
std::filesystem::path commands_cache_dir();

}  // namespace varnel::app
