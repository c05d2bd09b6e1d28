/*
 * Finds the folder part of a path, with "." for a bare name such as "ticket.json".
 */
#include "pinned_folder.hpp"

namespace varnel::helper {

std::filesystem::path folder_of(const std::filesystem::path& p) {
  auto parent = p.parent_path();
  // The parent of "/" is "/" itself, so a bare root is caught by its missing relative part.
  if (parent.empty() || !p.has_relative_path()) return ".";
  return parent;
}

}  // namespace varnel::helper
