/*
 * Reads whole files and lists folders, reporting failure through the result: the reader tells a
 * failure from an empty file, while the lister returns just the names it got.
 */
#include "enumerate/linux/system_files.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace varnel::linux_disks {

namespace fs = std::filesystem;

std::optional<std::string> read_system_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads to the end of the stream, because the sizes reported for /proc and sysfs files do not
  // match their content.
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return s;
}

std::vector<std::string> sorted_entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace varnel::linux_disks
