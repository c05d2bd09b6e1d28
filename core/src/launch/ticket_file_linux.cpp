/*
 * Writes the ticket with plain system calls, so that open itself sets the mode and a failed write
 * can be undone by unlinking.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "launch/ticket_file.hpp"

namespace varnel {

os::IoResult<void> create_protected_file(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os::last_error());
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is taken before close and unlink, which may overwrite errno.
      const os::IoError e = n < 0 ? os::last_error() : os::custom_error("write accepted no bytes");
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(e);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides too.
  if (::close(fd) != 0) {
    const os::IoError e = os::last_error();
    ::unlink(path.c_str());
    return std::unexpected(e);
  }
  return {};
}

bool protect_ticket_file(const std::filesystem::path& path) { return ::chmod(path.c_str(), 0600) == 0; }

}  // namespace varnel
