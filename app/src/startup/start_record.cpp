/*
 * Turns the paths of the program and of the log into name and text pairs and hands them to the
 * process log as one event.
 */
#include "startup/start_record.hpp"

#include "config/app_config.hpp"
#include "launch/own_program.hpp"
#include "log/log.hpp"
#include "text/path_text.hpp"
#include "update/platform.hpp"


namespace varnel::app {

std::string_view os_text() { return update::platform_os(); }

std::vector<std::pair<std::string, std::string>> start_record_fields(
    const std::optional<std::filesystem::path>& exe_path, const std::optional<std::filesystem::path>& log_path) {
  // An absent path keeps its pair, so a record has the same four names in the same order whichever
  // paths are known.
  return {
      {"version", std::string(kVersionText)},
      {"os", std::string(os_text())},
      {"exe_path", exe_path ? text::path_text(*exe_path) : std::string()},
      {"log_path", log_path ? text::path_text(*log_path) : std::string()},
  };
}

void log_start(const std::optional<std::filesystem::path>& log_path) {
  log_event("app", "app.start", start_record_fields(running_program_path(), log_path));
}

}  // namespace varnel::app
