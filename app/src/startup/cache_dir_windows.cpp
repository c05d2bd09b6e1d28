// The working folder on Windows: the user's own temporary folder, used as it is.
#include <system_error>

#include "startup/cache_dir.hpp"

namespace varnel::app {

std::filesystem::path user_temp_dir() {
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec);
}

std::expected<std::filesystem::path, std::string> ready_cache_dir(const std::filesystem::path& dir) {
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
  }
  return dir;
}

}  // namespace varnel::app
