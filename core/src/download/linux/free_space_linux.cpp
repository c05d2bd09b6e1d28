/*
 * Answers the free-space query on Linux as free blocks times block size, held at the 64-bit
 * maximum.
 */
#include <sys/statvfs.h>

#include <limits>

#include "download/free_space.hpp"

namespace varnel {

os::IoResult<std::uint64_t> query_free_space(const std::filesystem::path& dir) {
  struct statvfs st;
  if (::statvfs(dir.c_str(), &st) != 0) return std::unexpected(os::last_error());
  std::uint64_t blocks = st.f_bavail;
  // f_bavail counts in f_frsize units; f_bsize steps in only when that is 0.
  std::uint64_t size = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * size;
}

}  // namespace varnel
