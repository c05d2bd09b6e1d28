#pragma once
// The working directory: VARNEL_CACHE exactly as the OS gives it when the variable exists (an
// empty value is the empty path, i.e. the current directory), else the user's own temporary
// folder joined with "varnel-cache". On Windows that folder is the system's temporary folder of
// the user; on Linux, where the system's is shared by all users, it is $XDG_CACHE_HOME (else
// ~/.cache).
//
// It is made ready each time it is asked for: created when missing (on Linux with mode 0700,
// missing parents too); a failure to create it is left to its users, which report their own
// errors. On Linux the folder is then opened without following a link and used only when it
// belongs to the current user and nobody else can write it; otherwise it is refused.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace varnel::app {

inline constexpr const char* kCacheVariable = "VARNEL_CACHE";
inline constexpr const char* kCacheDirName = "varnel-cache";

// The working folder, ready; or the refusal's text:
//   "working folder " + path + " refused: " + reason
std::expected<std::filesystem::path, std::string> cache_dir();

// The working folder's path by the rule, nothing created or checked.
std::filesystem::path cache_dir_path();

// The rule without the environment: `variable` is VARNEL_CACHE's value when it exists.
std::filesystem::path cache_dir_from(const std::optional<std::filesystem::path>& variable,
                                     const std::filesystem::path& user_temp_dir);

// Creates `dir` when missing and checks it (above); the refusal's text, or nothing.
std::optional<std::string> ready_cache_dir(const std::filesystem::path& dir);

// VARNEL_CACHE as an OS string (not converted through any code page), when it exists.
std::optional<std::filesystem::path> cache_variable();

// The user's own temporary folder (see above).
std::filesystem::path user_temp_dir();

// What the system says of the folder at the working folder's path, looked at without
// following a link at its last name.
struct FolderFacts {
  enum class Kind { missing, link, not_folder, folder };
  Kind kind = Kind::missing;
  std::uint32_t owner = 0;  // user id
  std::uint32_t mode = 0;   // permission bits (07777)
};

// Why a folder with these facts may not be the working folder of `user`, or nothing. A folder
// that is missing (or a file in its place) is no refusal: nothing can be written there.
std::optional<std::string> folder_refusal(const FolderFacts& facts, std::uint32_t user);

}  // namespace varnel::app
