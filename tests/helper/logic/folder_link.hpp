#pragma once
// Test support: puts a link to a folder at a name, the way a program of the user would swap a
// folder (Linux: a symbolic link; Windows: a junction, else a directory symbolic link).

#include <filesystem>
#include <string>

namespace varnel::helper::testing {

// Empty when made; otherwise why the platform refused it.
std::string make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace varnel::helper::testing
