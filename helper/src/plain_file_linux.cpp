#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plain_file.hpp"

namespace varnel::helper {

std::expected<std::intptr_t, PlainFileError> open_plain_file(const std::filesystem::path& path, PlainOpen mode) {
  int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  flags |= mode == PlainOpen::append_create ? (O_WRONLY | O_APPEND) : O_RDWR;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP) return std::unexpected(PlainFileError{true, os::error_from_code(e)});
    return std::unexpected(PlainFileError{false, os::error_from_code(e)});
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(PlainFileError{true, os::custom_error("not a regular file")});
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return static_cast<std::intptr_t>(fd);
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

namespace {
os::IoResult<struct stat> folder_identity(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os::last_error());
  struct stat st;
  int rc = ::fstat(fd, &st);
  int e = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(os::error_from_code(e));
  return st;
}
}  // namespace

os::IoResult<bool> same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto sa = folder_identity(a);
  if (!sa) return std::unexpected(sa.error());
  auto sb = folder_identity(b);
  if (!sb) return std::unexpected(sb.error());
  return sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

}  // namespace varnel::helper
