/*
 * Opens the file test's target and hands it on as an emptied RawDisk with alignment 1. The path is
 * opened, the descriptor is tested with fstat, and only then is the length cut to zero. Each
 * failure after the open closes the descriptor; on success the adopted target owns it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file_target.hpp"
#include "native_target.hpp"

namespace varnel::helper {

HelperResult<OpenedTarget> open_file_target(std::string_view os_path) {
  const std::string path(os_path);
  // No O_TRUNC here: nothing is emptied before it is known to be a plain file of its own name.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP) return helper_fail("RK-HELPER-DENIED", "filetest target is not a regular file");
    return helper_fail("RK-WRITE-IO", "create target: " + os::error_from_code(e).text());
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return helper_fail("RK-HELPER-DENIED", "filetest target is not a regular file");
  }
  // Non-blocking mode is there so that the open itself cannot wait on a special file; a regular
  // file goes on in blocking mode.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (::ftruncate(fd, 0) != 0) {
    auto e = os::last_error();
    ::close(fd);
    return helper_fail("RK-WRITE-IO", "create target: " + e.text());
  }
  return OpenedTarget{adopt_native_target(fd, false), 1};
}

}  // namespace varnel::helper
