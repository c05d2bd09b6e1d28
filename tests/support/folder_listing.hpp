#pragma once
// The names in a folder, for tests that check nothing was added to (or taken from) a place.
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace varnel::testing {

// The names in `dir` (none when it cannot be read).
inline std::set<std::string> listing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace varnel::testing
