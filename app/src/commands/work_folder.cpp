/*
 * Takes the folder from VARNEL_CACHE, read as UTF-8, when its status is present; any other status
 * leads to the temporary folder.
 */
#include "commands/work_folder.hpp"

#include "os/env.hpp"
#include "os/file.hpp"

namespace varnel::app {

std::filesystem::path command_work_folder() {
  namespace fs = std::filesystem;
  fs::path dir;
  const os::EnvVar env = os::read_env("VARNEL_CACHE");
  if (env.status == os::EnvStatus::present) {
    dir = os::path_from_utf8(env.value);
  } else {
    std::error_code ec;
    dir = fs::temp_directory_path(ec) / "varnel-cache";
  }
  std::error_code ec;
  // An empty path is returned as it is.
  if (!dir.empty()) fs::create_directories(dir, ec);
  return dir;
}

}  // namespace varnel::app
