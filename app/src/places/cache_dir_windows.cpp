// The working folder on Windows: below the user's own temporary folder.
#include <system_error>

#include "places/cache_dir.hpp"

namespace varnel::app {

std::filesystem::path user_temp_dir() {
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec);
}

}  // namespace varnel::app
