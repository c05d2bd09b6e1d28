/*
 * Builds the msiexec command; the folder gets a backslash only when it lacks one, and an empty
 * folder gives bare "msiexec.exe".
 */
#include "update/msiexec_command.hpp"

#include <string>

namespace varnel::update {

process::Command msiexec_command(std::string_view system_dir, std::string_view package) {
  std::string program(system_dir);
  if (!program.empty() && program.back() != '\\') program += '\\';
  program += "msiexec.exe";
  return process::Command{std::move(program), {"/i", std::string(package)}};
}

}  // namespace varnel::update
