/*
 * Locates the helper program and starts it elevated, wrapping the started process in a record that
 * owns it. launch_helper checks that the file exists before asking for elevation, so a missing
 * helper fails without a prompt.
 */
#include "launch/helper_process.hpp"

#include <system_error>

#include "error/try.hpp"
#include "launch/own_program.hpp"
#include "os/env.hpp"
#include "os/file.hpp"

namespace varnel {

std::filesystem::path helper_exe_path_from(const std::optional<std::string>& env_value,
                                           const std::optional<std::filesystem::path>& own_program) {
  // An empty variable counts as unset.
  if (env_value && !env_value->empty()) return os::path_from_utf8(*env_value);
  const auto name = os::path_from_utf8(std::string(helper_program_name()));
  if (!own_program || own_program->empty()) return name;
  std::filesystem::path p = *own_program;
  // Swaps only the file name: /opt/x/app becomes /opt/x/varnel_helper on Linux.
  p.replace_filename(name);
  return p;
}

std::filesystem::path helper_exe_path() {
  return helper_exe_path_from(os::env_text("VARNEL_HELPER"), running_program_path());
}

Status ensure_helper_exists(const std::filesystem::path& helper) {
  std::error_code ec;
  const auto st = std::filesystem::status(helper, ec);
  // A status query that fails, for instance on a denied directory, is also reported as not found.
  if (ec || !std::filesystem::exists(st)) {
    return fail("RK-HELPER-PROTOCOL", "helper not found at " + os::path_to_utf8(helper));
  }
  return {};
}

HelperProcess helper_process_from(std::unique_ptr<RunningProcess> process) {
  HelperProcess h;
  // Read before the move below, which leaves `process` null.
  h.pid = process->pid();
  h.process = std::move(process);
  return h;
}

Result<HelperProcess> launch_helper(const std::filesystem::path& helper, const std::filesystem::path& ticket) {
  VARNEL_CHECK(ensure_helper_exists(helper));
  return helper_process_from(VARNEL_TRY(start_elevated(helper, ticket)));
}

}  // namespace varnel
