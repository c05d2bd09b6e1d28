/*
 * Reads a file's permission bits as octal text, for comparison with the owner-only "600".
 */
#include <sys/stat.h>

#include <cstdio>

#include "core/launch/temp_dir.hpp"

namespace varnel::test {

std::string file_access(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  // Masked with 07777, the mode prints as at most four digits.
  char buf[8];
  std::snprintf(buf, sizeof buf, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return buf;
}

std::string owner_only_access() { return "600"; }

}  // namespace varnel::test
