// A folder of the user's own on Windows: the user's own folders are used as they are.
#include <system_error>

#include "places/own_folder.hpp"

namespace varnel::app {

std::expected<std::filesystem::path, FolderProblem> ready_own_folder(const std::filesystem::path& dir, bool make) {
  std::error_code ec;
  if (make && !dir.empty()) std::filesystem::create_directories(dir, ec);
  if (!make && !std::filesystem::is_directory(dir, ec)) {
    return std::unexpected(FolderProblem{FolderProblem::Kind::missing, "it is missing"});
  }
  return dir;
}

}  // namespace varnel::app
