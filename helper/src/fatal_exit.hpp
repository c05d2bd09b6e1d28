#pragma once
// How the helper ends on failure: one line on standard error and, once the log is fixed, the same
// line with " (exit=3)" appended to the helper log beside the ticket; exit code 3. The log is
// opened by its name in the ticket's pinned folder, never by a path.

#include <filesystem>
#include <string>
#include <string_view>

#include "pinned_folder.hpp"

namespace varnel::helper {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFailure = 3;

// Fixes the helper log: its name in the ticket's folder, which must stay open for as long as the
// process may fail. Set once, as soon as the folder is pinned.
void set_helper_log(const PinnedFolder& folder, std::filesystem::path name);

// "varnel-helper: <code>: <detail>"
std::string failure_line(std::string_view code, std::string_view detail);

// Appends "varnel-helper: <code>: <detail> (exit=3)" and a line feed to the file `name` in the
// folder, creating it when missing; a file that cannot be opened or written, or that is not a
// plain file of its own (a link, a second name of another file), is skipped.
void append_helper_log(const PinnedFolder& folder, const std::filesystem::path& name, std::string_view code,
                       std::string_view detail);

[[noreturn]] void fatal_exit(std::string_view code, std::string_view detail);

}  // namespace varnel::helper
