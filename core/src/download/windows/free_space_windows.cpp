/*
 * Answers the free-space query on Windows in two steps, first finding the root of the volume that
 * holds the directory, then multiplying its free clusters by the cluster size.
 */
#include <windows.h>

#include <limits>
#include <vector>

#include "download/free_space.hpp"

namespace varnel {

os::IoResult<std::uint64_t> query_free_space(const std::filesystem::path& dir) {
  const std::wstring& path = dir.native();
  std::vector<wchar_t> root(32768, L'\0');
  // GetDiskFreeSpaceW wants a volume root, not just any directory on it.
  if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
    return std::unexpected(os::last_error());
  }
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, total_clusters = 0;
  if (!GetDiskFreeSpaceW(root.data(), &sectors_per_cluster, &bytes_per_sector, &free_clusters, &total_clusters)) {
    return std::unexpected(os::last_error());
  }
  // At most 2^96: saturate instead of wrapping.
  std::uint64_t cluster = static_cast<std::uint64_t>(sectors_per_cluster) * bytes_per_sector;
  std::uint64_t clusters = free_clusters;
  // Dividing tests the product before it is formed; a cluster size of 0 skips the division and
  // yields 0.
  if (cluster != 0 && clusters > std::numeric_limits<std::uint64_t>::max() / cluster) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return clusters * cluster;
}

}  // namespace varnel
