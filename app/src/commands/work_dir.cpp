/*
 * Resolves the cache folder afresh on each call; an empty VARNEL_CACHE still counts as set and
 * gives an empty path, uncreated.
 */
#include "commands/work_dir.hpp"

namespace varnel::app {

std::filesystem::path commands_cache_dir() {
  std::filesystem::path dir;
  if (auto set = env_path("VARNEL_CACHE")) {
    dir = *set;
  } else {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec) / "varnel-cache";
  }
  std::error_code ec;
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace varnel::app
