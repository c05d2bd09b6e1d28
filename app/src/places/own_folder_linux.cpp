// A folder of the user's own on Linux: judged the whole way, since no shared place can be trusted
// to stay what it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "places/folder_walk_linux.hpp"
#include "places/mount_table_linux.hpp"
#include "places/own_folder.hpp"

namespace varnel::app {

std::optional<std::string> open_folder_mount_refusal(int fd, std::uint32_t user) {
  struct statx st {};
  // The empty name with AT_EMPTY_PATH asks about the open folder itself, so no path is looked up
  // again and the answer is for what `fd` holds.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_UID | STATX_MNT_ID, &st) != 0) {
    return std::string("it cannot be looked at (") + std::strerror(errno) + ")";
  }
  MountTable mounts;
  if (auto no = mount_refusal(folder_facts(st, mounts), user)) return "it " + *no;
  return std::nullopt;
}

std::expected<std::filesystem::path, FolderProblem> ready_own_folder(const std::filesystem::path& dir, bool make) {
  const std::filesystem::path folder = lexical_folder(dir);
  std::filesystem::path where = folder;
  // An empty path ends up here too: joined to the current folder it leaves just that folder, which
  // is then judged like any other.
  if (!where.is_absolute()) {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec || !here.is_absolute()) {
      return std::unexpected(FolderProblem{FolderProblem::Kind::refused, "the current folder cannot be found"});
    }
    where = lexical_folder(here / folder);
  }
  MountTable mounts;
  if (auto judged = walk_to_own_folder(where, static_cast<std::uint32_t>(::geteuid()), make, mounts); !judged) {
    return std::unexpected(std::move(judged.error()));
  }
  // The walk used the absolute form, but the plain one is returned: "cache" asked for in /home/b
  // is judged as /home/b/cache and comes back as "cache", which names that folder only while the
  // current folder stays the same.
  return folder;
}

}  // namespace varnel::app
