// The working folder on Windows: the user's own temporary folder, used as it is.
#include <system_error>

#include "startup/cache_dir.hpp"

namespace varnel::app {

std::filesystem::path user_temp_dir() {
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec);
}

std::expected<std::filesystem::path, FolderProblem> ready_own_folder(const std::filesystem::path& dir, bool make) {
  std::error_code ec;
  if (make && !dir.empty()) std::filesystem::create_directories(dir, ec);
  if (!make && !std::filesystem::is_directory(dir, ec)) {
    return std::unexpected(FolderProblem{FolderProblem::Kind::missing, "it is missing"});
  }
  return dir;
}

}  // namespace varnel::app
