#pragma once
// Environment variables the commands read as paths, as the OS gives them.

#include <filesystem>
#include <optional>
#include <string_view>

namespace varnel::app {

// An environment variable's value as a path, exactly as set (no check of form or emptiness);
// nothing when the variable does not exist.
std::optional<std::filesystem::path> env_path(std::string_view name);

}  // namespace varnel::app
