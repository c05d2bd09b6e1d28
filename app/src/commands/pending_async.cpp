// Bodies whose commands are not built yet: each answers a clear error value.
#include "commands/download_command.hpp"
#include "commands/update_commands.hpp"
#include "commands/write_command.hpp"

namespace varnel::app {
namespace {
// Puts the command's name into the message, as in "update_check is not available in this build",
// so one error code serves them all.
CoreError not_built(std::string_view name) {
  return CoreError::detail("RK-NOT-BUILT", std::string(name) + " is not available in this build");
}
}  // namespace

// The parameters are unnamed because none is read: the state, the wizard and the runtime stay as
// they were.
Result<Wizard> download_and_verify(AppState&, AppHandle&, TaskRuntime&, const std::string&) {
  return fail(not_built("download_and_verify"));
}
Result<Wizard> write_execute(AppState&, AppHandle&, TaskRuntime&, bool) { return fail(not_built("write_execute")); }
Result<update::UpdateCheck> update_check(AppState&, TaskRuntime&) { return fail(not_built("update_check")); }
Result<std::string> update_install(AppState&, AppHandle&, TaskRuntime&) { return fail(not_built("update_install")); }

}  // namespace varnel::app
