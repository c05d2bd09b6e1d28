#pragma once
// The working directory: VARNEL_CACHE exactly as the OS gives it when the variable exists (an
// empty value is the empty path, i.e. the current directory), else the user's own temporary
// folder joined with "varnel-cache". On Windows that folder is the system's temporary folder of
// the user; on Linux, where the system's is shared by all users, it is $XDG_CACHE_HOME (else
// ~/.cache; a value that is not an absolute path counts as unset).
//
// It is made ready each time it is asked for: created when missing (on Linux with mode 0700,
// missing parents too) and judged the whole way as every folder of the user's own is
// (own_folder.hpp).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "places/own_folder.hpp"

namespace varnel::app {

inline constexpr const char* kCacheVariable = "VARNEL_CACHE";
inline constexpr const char* kCacheDirName = "varnel-cache";

// The working folder, ready; or why not, with the whole text:
//   "working folder " + path + " refused: " + reason         (FolderProblem::Kind::refused)
//   "working folder " + path + " cannot be made: " + reason  (FolderProblem::Kind::missing)
std::expected<std::filesystem::path, FolderProblem> working_folder();

// The same, with the text alone: what the commands that work in the folder report.
std::expected<std::filesystem::path, std::string> cache_dir();

// The working folder's path by the rule, nothing created or checked.
std::filesystem::path cache_dir_path();

// The rule without the environment: `variable` is VARNEL_CACHE's value when it exists.
std::filesystem::path cache_dir_from(const std::optional<std::filesystem::path>& variable,
                                     const std::filesystem::path& user_temp_dir);

// VARNEL_CACHE as an OS string (not converted through any code page), when it exists.
std::optional<std::filesystem::path> cache_variable();

// The user's own temporary folder (see above); always an absolute path on Linux.
std::filesystem::path user_temp_dir();

// Linux's rule for it: $XDG_CACHE_HOME, else $HOME/.cache, else the account's home folder's
// .cache (xdg_home.hpp), else the system's temporary folder, else /tmp; each only when it is an
// absolute path.
std::filesystem::path user_temp_dir_from(const std::optional<std::string>& xdg_cache_home,
                                         const std::optional<std::string>& home,
                                         const std::optional<std::string>& account_home,
                                         const std::optional<std::string>& system_temp);

}  // namespace varnel::app
