// The working folder on Linux: below the user's own cache home, since the system's temporary
// folder is shared by all users.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "places/cache_dir.hpp"

namespace varnel::app {

std::filesystem::path user_temp_dir() {
  const auto value = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
  const passwd* pw = ::getpwuid(::geteuid());
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  return user_temp_dir_from(value(std::getenv("XDG_CACHE_HOME")), value(std::getenv("HOME")),
                            pw != nullptr ? value(pw->pw_dir) : std::nullopt,
                            ec ? std::nullopt : std::optional<std::string>(temp.string()));
}

}  // namespace varnel::app
