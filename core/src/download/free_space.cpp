/*
 * Turns a free-space reading into a pass or an error that names both byte counts, and works out
 * the room an image asks for. The query is a parameter, so the check runs on whatever reading it
 * supplies.
 */
#include "download/free_space.hpp"

#include <limits>

#include "download/download.hpp"

namespace varnel {

Status ensure_free_space(const std::filesystem::path& dir, std::uint64_t need, const FreeSpaceQuery& query) {
  auto free = query(dir);
  if (!free) return fail(download_io_error(free.error()));
  if (*free < need) {
    return fail(CoreError::make("RK-DL-SPACE")
                    .with_param("need_bytes", std::to_string(need))
                    .with_param("avail_bytes", std::to_string(*free)));
  }
  return {};
}

std::uint64_t image_space_need(std::uint64_t size_bytes) {
  std::uint64_t fifth = size_bytes / 5;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Comparing with kMax - fifth avoids forming a sum that wraps; a size of 7 gives 7 + 1 = 8.
  return size_bytes > kMax - fifth ? kMax : size_bytes + fifth;
}

}  // namespace varnel
