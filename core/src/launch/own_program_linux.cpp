/*
 * Finds the running program by resolving the /proc/self/exe link, with nullopt on failure, and
 * names the Linux helper.
 */
#include <filesystem>
#include <system_error>

#include "launch/own_program.hpp"

namespace varnel {

std::optional<std::filesystem::path> running_program_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::string_view helper_program_name() { return "varnel_helper"; }

}  // namespace varnel
