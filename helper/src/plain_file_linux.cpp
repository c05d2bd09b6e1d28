/*
 * Opens, removes, empties and identifies files for the helper through descriptors. open_plain_file
 * and remove_plain_file look a name up relative to the pinned folder's descriptor; the handle from
 * the open then serves empty_file and link_count until the caller ends it with close_native.
 * same_folder instead resolves a full path and compares what it finds by device and inode.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plain_file.hpp"

namespace varnel::helper {

namespace {
int fd_of(const PinnedFolder& folder) { return static_cast<int>(folder.native()); }
}  // namespace

std::expected<std::intptr_t, PlainFileError> open_plain_file(const PinnedFolder& folder,
                                                             const std::filesystem::path& name, PlainOpen mode) {
  // Non-blocking for the open itself: a pipe planted under the name cannot hold the helper.
  int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  switch (mode) {
    case PlainOpen::read_existing:
      flags |= O_RDONLY;
      break;
    case PlainOpen::create_new:
      // O_EXCL fails with EEXIST whatever holds the name, a dangling link included, so success
      // here means this call made the file.
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
    case PlainOpen::read_write_existing:
      flags |= O_RDWR;
      break;
    case PlainOpen::append_create:
      flags |= O_WRONLY | O_APPEND | O_CREAT;
      break;
  }
  int fd = ::openat(fd_of(folder), name.c_str(), flags, 0644);
  if (fd < 0) {
    int e = errno;
    // With O_NOFOLLOW a link at the name gives ELOOP, the one open failure reported as not_plain.
    return std::unexpected(PlainFileError{e == ELOOP, mode == PlainOpen::create_new && e == EEXIST,
                                          os::error_from_code(e)});
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(PlainFileError{true, false, os::custom_error("not a regular file")});
  }
  int fl = ::fcntl(fd, F_GETFL);
  // F_SETFL replaces the whole set of status flags, so it starts from those just read; otherwise
  // O_APPEND would be lost for append_create.
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return static_cast<std::intptr_t>(fd);
}

os::IoResult<void> remove_plain_file(const PinnedFolder& folder, const std::filesystem::path& name) {
  if (::unlinkat(fd_of(folder), name.c_str(), 0) != 0) return std::unexpected(os::last_error());
  return {};
}

os::IoResult<void> empty_file(std::intptr_t handle) {
  if (::ftruncate(static_cast<int>(handle), 0) != 0) return std::unexpected(os::last_error());
  return {};
}

void close_native(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

os::IoResult<std::uint64_t> link_count(std::intptr_t handle) {
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) return std::unexpected(os::last_error());
  return static_cast<std::uint64_t>(st.st_nlink);
}

os::IoResult<bool> same_folder(const PinnedFolder& pinned, const std::filesystem::path& other) {
  int fd = ::open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os::last_error());
  struct stat st;
  int rc = ::fstat(fd, &st);
  // Kept now because close may overwrite errno.
  int e = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(os::error_from_code(e));
  // Device and inode must both match, since an inode number is unique only within its device.
  return FolderId{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)} == pinned.id();
}

}  // namespace varnel::helper
