#pragma once
// The running program's own file, and the file name of the helper program beside it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace varnel {

// The full path of the running program, when the system tells it.
std::optional<std::filesystem::path> running_program_path();

// "varnel_helper.exe" on Windows, "varnel_helper" on Linux.
std::string_view helper_program_name();

}  // namespace varnel
