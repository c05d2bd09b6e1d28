#include <cstdlib>

#include "places/cache_dir.hpp"

namespace varnel::app {

std::optional<std::filesystem::path> cache_variable() {
  const char* v = std::getenv(kCacheVariable);
  if (v == nullptr) return std::nullopt;
  return std::filesystem::path(v);  // the bytes as given
}

}  // namespace varnel::app
