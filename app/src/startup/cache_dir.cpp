#include "startup/cache_dir.hpp"

#include <system_error>

namespace varnel::app {

std::filesystem::path cache_dir_from(const std::optional<std::filesystem::path>& variable,
                                     const std::filesystem::path& temp_dir) {
  std::filesystem::path dir = variable ? *variable : temp_dir / kCacheDirName;
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
  }
  return dir;
}

std::filesystem::path cache_dir() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  return cache_dir_from(cache_variable(), temp);
}

}  // namespace varnel::app
