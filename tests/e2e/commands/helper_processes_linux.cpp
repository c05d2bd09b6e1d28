/*
 * Walks /proc and reads stat lines until it meets a live varnel_helper whose parent is the calling
 * process. With no match, or when /proc cannot be opened, the result is empty.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "helper_processes.hpp"

namespace varnel::e2e {

std::optional<std::uint32_t> find_started_helper() {
  const std::string parent = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    // Skips ") ", so "77 (varnel_helper) S 12 ..." leaves "S 12 ...": the state letter, then the
    // parent's id.
    std::string rest = line.substr(close + 2);
    const auto sp = rest.find(' ');
    const std::string ppid = rest.substr(sp + 1, rest.find(' ', sp + 1) - sp - 1);
    // A zombie keeps its /proc entry until it is waited for, though it has already ended.
    if (comm == "varnel_helper" && ppid == parent && rest[0] != 'Z') return static_cast<std::uint32_t>(std::stoul(name));
  }
  return std::nullopt;
}

}  // namespace varnel::e2e
