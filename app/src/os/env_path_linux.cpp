/*
 * Reads the variable with getenv, which needs a terminated name, so the view is first copied into
 * a string.
 */
#include <cstdlib>
#include <string>

#include "os/env_path.hpp"

namespace varnel::app {

std::optional<std::filesystem::path> env_path(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace varnel::app
