#pragma once
// The working directory: VARNEL_CACHE exactly as the OS gives it when the variable exists (an
// empty value is the empty path, i.e. the current directory), else the user's own temporary
// folder joined with "varnel-cache". On Windows that folder is the system's temporary folder of
// the user; on Linux, where the system's is shared by all users, it is $XDG_CACHE_HOME (else
// ~/.cache).
//
// It is made ready each time it is asked for: created when missing (on Linux with mode 0700,
// missing parents too); a failure to create it is left to its users, which report their own
// errors. On Linux its path is first made plain by its text alone ("." and ".." parts resolved,
// separators at the end dropped, before any link is followed), and that path is the one used.
// Then every folder on the way to it, from "/" down (through links on the way, which must sit
// in such folders too), must belong to root or the current user and be writable by nobody else
// (a root folder with the sticky bit, such as /tmp, excepted): nobody else can then move or
// replace anything on the way between the check and a later use by name. The folder itself
// must not be a link, must belong to the current user and must be writable by nobody else.
// Otherwise it is refused, and nothing is created below the place that failed.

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

// Creates `dir` when missing and checks it (above): the path to use for it, or the reason of
// the refusal.
std::expected<std::filesystem::path, std::string> ready_cache_dir(const std::filesystem::path& dir);

// `dir` with "." and ".." parts resolved by the text alone and without separators at its end;
// the empty path stays empty, a relative one relative.
std::filesystem::path lexical_folder(const std::filesystem::path& dir);

// VARNEL_CACHE as an OS string (not converted through any code page), when it exists.
std::optional<std::filesystem::path> cache_variable();

// The user's own temporary folder (see above).
std::filesystem::path user_temp_dir();

// What the system says of a name on the working folder's path, looked at without following a
// link at that name.
struct FolderFacts {
  enum class Kind { missing, link, not_folder, folder };
  Kind kind = Kind::missing;
  std::uint32_t owner = 0;  // user id
  std::uint32_t mode = 0;   // permission bits (07777)
};

// Why a folder with these facts may not be the working folder of `user`, or nothing. A folder
// that is missing (or a file in its place) is no refusal: nothing can be written there.
std::optional<std::string> folder_refusal(const FolderFacts& facts, std::uint32_t user);

// Why a folder (or a link) with these facts on the way to the working folder of `user` may not
// be passed through, or nothing: it must belong to root or `user`, and a folder must be
// writable by nobody else unless it is root's and has the sticky bit. The reason reads after
// the name of the place, e.g. "belongs to another user (uid 1001)".
std::optional<std::string> ancestor_refusal(const FolderFacts& facts, std::uint32_t user);

}  // namespace varnel::app
