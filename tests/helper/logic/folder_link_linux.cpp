/*
 * Makes the folder link as a directory symbolic link and passes on the system's message on
 * failure.
 */
#include <system_error>

#include "folder_link.hpp"

namespace varnel::helper::testing {

std::string make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
  return ec ? ec.message() : std::string();
}

}  // namespace varnel::helper::testing
