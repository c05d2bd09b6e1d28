// The working folder on Linux: private to the user, since the system's temporary folder is not.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "startup/cache_dir.hpp"

namespace varnel::app {

namespace {

// The path without separators at its end ("/a/b/" names the same folder as "/a/b", but opening
// it would follow a link at "b"); "." for the empty path.
std::string without_trailing_slashes(const std::filesystem::path& dir) {
  std::string s = dir.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? std::string(".") : s;
}

// Creates the folder with mode 0700, and its missing parents the same way.
void make_folder(const std::string& dir, int depth = 0) {
  if (::mkdir(dir.c_str(), 0700) == 0 || errno != ENOENT || depth > 64) return;
  const auto slash = dir.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return;
  make_folder(dir.substr(0, slash), depth + 1);
  ::mkdir(dir.c_str(), 0700);
}

FolderFacts facts_from(const struct stat& st) {
  FolderFacts f;
  f.kind = S_ISLNK(st.st_mode)   ? FolderFacts::Kind::link
           : S_ISDIR(st.st_mode) ? FolderFacts::Kind::folder
                                 : FolderFacts::Kind::not_folder;
  f.owner = st.st_uid;
  f.mode = st.st_mode & 07777;
  return f;
}

// The folder as opened without following a link at its last name; when it cannot be opened
// (a link, someone else's closed folder, nothing there), what lstat says of the name.
FolderFacts look_at(const std::string& dir) {
  struct stat st;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (ok) return facts_from(st);
  }
  if (::lstat(dir.c_str(), &st) == 0) return facts_from(st);
  return FolderFacts{};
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

std::optional<std::string> ready_cache_dir(const std::filesystem::path& dir) {
  const std::string name = without_trailing_slashes(dir);
  if (!dir.empty()) make_folder(name);
  return folder_refusal(look_at(name), static_cast<std::uint32_t>(::geteuid()));
}

}  // namespace varnel::app
