/*
 * Chooses the working folder's path and holds the ownership and permission rules that decide
 * whether a folder may be used. The rules are pure functions over facts and values passed in, so
 * they touch no file system. working_folder ties things together: it takes the path from
 * cache_dir_path, has ready_own_folder prepare it, and turns a failure into a full sentence.
 */
#include "startup/cache_dir.hpp"

#include <cstdio>

#include "text/path_text.hpp"

namespace varnel::app {

namespace {

// The mask leaves at most four octal digits, which fit the buffer with their NUL; 0775 gives
// "0775".
std::string mode_text(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::filesystem::path cache_dir_from(const std::optional<std::filesystem::path>& variable,
                                     const std::filesystem::path& user_temp_dir) {
  return variable ? *variable : user_temp_dir / kCacheDirName;
}

// Takes the first absolute value; an empty or relative one counts as unset. Only the home folders
// get `below` appended: xdg "cache" with home "/home/u" and below ".cache" gives "/home/u/.cache".
std::optional<std::filesystem::path> xdg_home_from(const std::optional<std::string>& xdg,
                                                   const std::optional<std::string>& home,
                                                   const std::optional<std::string>& account_home,
                                                   const std::filesystem::path& below) {
  const auto absolute = [](const std::optional<std::string>& v) { return v && !v->empty() && (*v)[0] == '/'; };
  if (absolute(xdg)) return std::filesystem::path(*xdg);
  if (absolute(home)) return std::filesystem::path(*home) / below;
  if (absolute(account_home)) return std::filesystem::path(*account_home) / below;
  return std::nullopt;
}

std::filesystem::path user_temp_dir_from(const std::optional<std::string>& xdg_cache_home,
                                         const std::optional<std::string>& home,
                                         const std::optional<std::string>& account_home,
                                         const std::optional<std::string>& system_temp) {
  if (auto cache_home = xdg_home_from(xdg_cache_home, home, account_home, ".cache")) return std::move(*cache_home);
  // No home at all: the shared temporary folder, still only used when the folder there is ours.
  return system_temp && system_temp->starts_with('/') ? std::filesystem::path(*system_temp)
                                                      : std::filesystem::path("/tmp");
}

std::filesystem::path cache_dir_path() { return cache_dir_from(cache_variable(), user_temp_dir()); }

// For example "/a/./b/../c/" normalizes to "/a/c/" and ends as "/a/c". The root has no relative
// part, so "/" is kept whole.
std::filesystem::path lexical_folder(const std::filesystem::path& dir) {
  std::filesystem::path plain = dir.lexically_normal();
  // A separator at the end stays ("a/b/"), as an empty last part: dropped.
  if (!plain.has_filename() && plain.has_relative_path()) plain = plain.parent_path();
  return plain;
}

std::expected<std::filesystem::path, FolderProblem> working_folder() {
  const std::filesystem::path dir = cache_dir_path();
  auto ready = ready_own_folder(dir, true);
  if (!ready) {
    // The empty path means the current folder, so the message shows it as ".".
    const std::filesystem::path shown = lexical_folder(dir);
    FolderProblem problem = std::move(ready.error());
    problem.reason = "working folder " + text::path_text(shown.empty() ? std::filesystem::path(".") : shown) +
                     (problem.kind == FolderProblem::Kind::refused ? " refused: " : " cannot be made: ") +
                     problem.reason;
    return std::unexpected(std::move(problem));
  }
  return std::move(*ready);
}

std::expected<std::filesystem::path, std::string> cache_dir() {
  auto dir = working_folder();
  if (!dir) return std::unexpected(std::move(dir.error().reason));
  return std::move(*dir);
}

// Root's mounts and the user's own pass. The text carries no subject, so folder_refusal can put
// "it" before it and ancestor_refusal can return it as it stands.
std::optional<std::string> mount_refusal(const FolderFacts& facts, std::uint32_t user) {
  if (!facts.on_fuse) return std::nullopt;
  if (!facts.fuse_mounter) return "lies on a FUSE mount whose owner the system does not name";
  if (*facts.fuse_mounter != 0 && *facts.fuse_mounter != user) {
    return "lies on a FUSE mount of another user (uid " + std::to_string(*facts.fuse_mounter) + ")";
  }
  return std::nullopt;
}

// The mount is judged first because a FUSE file system can report any owner and mode it likes,
// which would make the later tests meaningless. The mask 022 is write permission for group and
// others: 0755 passes, 0775 is refused.
std::optional<std::string> folder_refusal(const FolderFacts& facts, std::uint32_t user) {
  using Kind = FolderFacts::Kind;
  if (auto no = mount_refusal(facts, user)) return "it " + *no;
  if (facts.kind == Kind::not_folder) return "it is not a folder";
  if (facts.kind == Kind::link) return "it is a symbolic link";
  if (facts.owner != user) return "it belongs to another user (uid " + std::to_string(facts.owner) + ")";
  if ((facts.mode & 022) != 0) return "other users can write to it (mode " + mode_text(facts.mode) + ")";
  return std::nullopt;
}

std::optional<std::string> ancestor_refusal(const FolderFacts& facts, std::uint32_t user) {
  using Kind = FolderFacts::Kind;
  if (auto no = mount_refusal(facts, user)) return no;
  if (facts.kind == Kind::not_folder) return "is not a folder";
  if (facts.owner != 0 && facts.owner != user) {
    return "belongs to another user (uid " + std::to_string(facts.owner) + ")";
  }
  // This must come before the mode test: Linux reports mode 0777 for links, which that test would
  // refuse.
  if (facts.kind == Kind::link) return std::nullopt;  // only who may change its folder can change it
  // In a sticky folder only an entry's owner, the folder's owner or root may rename or remove it.
  // So 01777 passes when root owns the folder and is refused when the user does.
  const bool shared_by_root = facts.owner == 0 && (facts.mode & 01000) != 0;
  if ((facts.mode & 022) != 0 && !shared_by_root) {
    return "can be written by other users (mode " + mode_text(facts.mode) + ")";
  }
  return std::nullopt;
}

}  // namespace varnel::app
