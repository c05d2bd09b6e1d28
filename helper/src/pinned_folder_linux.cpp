/*
 * Takes a folder by descriptor and records its device and inode from that descriptor, not from the
 * path, so the identity is that of the folder held.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pinned_folder.hpp"

namespace varnel::helper {

os::IoResult<PinnedFolder> PinnedFolder::open(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os::last_error());
  // From here pinned owns fd, so the failing return below closes it through the destructor.
  PinnedFolder pinned(fd, dir);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(os::last_error());
  pinned.id_ = FolderId{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
  return pinned;
}

PinnedFolder::~PinnedFolder() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

}  // namespace varnel::helper
