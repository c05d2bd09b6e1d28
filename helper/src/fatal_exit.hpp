#pragma once
// How the helper ends on failure: one line on standard error and, once the log path is fixed,
// the same line with " (exit=3)" appended to the helper log beside the ticket; exit code 3.

#include <filesystem>
#include <string>
#include <string_view>

namespace varnel::helper {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFailure = 3;

// Fixes the helper log path; set once, before any step that can fail.
void set_helper_log(std::filesystem::path path);

// "varnel-helper: <code>: <detail>"
std::string failure_line(std::string_view code, std::string_view detail);

// Appends "varnel-helper: <code>: <detail> (exit=3)" and a line feed, creating the file when
// missing; a file that cannot be opened or written is skipped.
void append_helper_log(const std::filesystem::path& path, std::string_view code, std::string_view detail);

[[noreturn]] void fatal_exit(std::string_view code, std::string_view detail);

}  // namespace varnel::helper
