// The working folder on Linux: private to the user, since the system's temporary folder is not.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>
#include <system_error>

#include "startup/cache_dir.hpp"

namespace varnel::app {

namespace {

constexpr int kLinkLimit = 40;  // as the system's own limit on links followed in one path

FolderFacts facts_from(const struct stat& st) {
  FolderFacts f;
  f.kind = S_ISLNK(st.st_mode)   ? FolderFacts::Kind::link
           : S_ISDIR(st.st_mode) ? FolderFacts::Kind::folder
                                 : FolderFacts::Kind::not_folder;
  f.owner = st.st_uid;
  f.mode = st.st_mode & 07777;
  return f;
}

// What lstat says of the name; a missing name is made a folder of mode 0700 first. Nothing when
// the name can neither be looked at nor made.
std::optional<FolderFacts> look_or_make(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno != ENOENT || ::mkdir(name.c_str(), 0700) != 0 || ::lstat(name.c_str(), &st) != 0) return std::nullopt;
  }
  return facts_from(st);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parent_of(const std::string& folder) {
  const auto slash = folder.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// The parts of a path that name something ("", "." dropped), in order.
std::deque<std::string> parts_of(const std::filesystem::path& p) {
  std::deque<std::string> parts;
  for (const auto& part : p.relative_path()) {
    if (!part.empty() && part != ".") parts.push_back(part.string());
  }
  return parts;
}

// Walks the absolute, plain path `where` from "/" down, making missing folders (0700) on the
// way, and judges every place passed (ancestor_refusal) and the last folder (folder_refusal).
// A link on the way is followed from the folder that holds it, which was judged already, so
// the link itself cannot change behind the walk. Nothing when the path is usable as far as
// anyone can tell; a path that cannot be made or followed is left to its users.
std::optional<std::string> walk(const std::filesystem::path& where, std::uint32_t user) {
  std::deque<std::string> pending = parts_of(where);
  std::string current = "/";
  auto root = look_or_make(current);
  if (!root) return std::nullopt;
  if (auto refused = ancestor_refusal(*root, user)) return "the folder / above it " + *refused;
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      current = parent_of(current);
      continue;
    }
    const std::string next = joined(current, part);
    const auto facts = look_or_make(next);
    if (!facts) return std::nullopt;
    if (pending.empty()) return folder_refusal(*facts, user);
    if (auto refused = ancestor_refusal(*facts, user)) {
      const bool link = facts->kind == FolderFacts::Kind::link;
      const std::string place = link                  ? "the link " + next + " above it"
                                : pending.size() == 1 ? "its parent " + next
                                                      : "the folder " + next + " above it";
      return place + " " + *refused;
    }
    if (facts->kind == FolderFacts::Kind::not_folder) return std::nullopt;
    if (facts->kind == FolderFacts::Kind::link) {
      char target[4096];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
      if (n <= 0 || n >= static_cast<ssize_t>(sizeof target) || ++links > kLinkLimit) return std::nullopt;
      const std::filesystem::path to(std::string(target, static_cast<std::size_t>(n)));
      const auto more = parts_of(to);
      pending.insert(pending.begin(), more.begin(), more.end());
      if (to.is_absolute()) current = "/";
      continue;
    }
    current = next;
  }
  // The path ended in ".." parts of a link's target: the folder reached is the one to judge.
  auto last = look_or_make(current);
  return last ? folder_refusal(*last, user) : std::nullopt;
}

}  // namespace

std::filesystem::path user_temp_dir() {
  // $XDG_CACHE_HOME counts only when it is an absolute path; else ~/.cache.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".cache";
  }
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0') {
    return std::filesystem::path(pw->pw_dir) / ".cache";
  }
  // No home at all: the shared temporary folder, still only used when the folder there is ours.
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec);
}

std::expected<std::filesystem::path, std::string> ready_cache_dir(const std::filesystem::path& dir) {
  const std::filesystem::path folder = lexical_folder(dir);
  std::filesystem::path where = folder;
  if (!where.is_absolute()) {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec || !here.is_absolute()) return std::unexpected("the current folder cannot be found");
    where = lexical_folder(here / folder);
  }
  if (auto refused = walk(where, static_cast<std::uint32_t>(::geteuid()))) return std::unexpected(std::move(*refused));
  return folder;
}

}  // namespace varnel::app
