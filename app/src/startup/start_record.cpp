#include "startup/start_record.hpp"

#include "config/app_config.hpp"
#include "launch/own_program.hpp"
#include "log/log.hpp"
#include "text/utf8.hpp"
#include "update/platform.hpp"


namespace varnel::app {

std::string_view os_text() { return update::platform_os(); }

std::vector<std::pair<std::string, std::string>> start_record_fields(
    const std::optional<std::filesystem::path>& exe_path, const std::optional<std::filesystem::path>& log_path) {
  return {
      {"version", std::string(kVersionText)},
      {"os", std::string(os_text())},
      {"exe_path", exe_path ? path_text_lossy(*exe_path) : std::string()},
      {"log_path", log_path ? path_text_lossy(*log_path) : std::string()},
  };
}

void log_start(const std::optional<std::filesystem::path>& log_path) {
  log_event("app", "app.start", start_record_fields(running_program_path(), log_path));
}

}  // namespace varnel::app

namespace varnel::app {

std::string path_text_lossy(const std::filesystem::path& p) {
  const auto& native = p.native();
#ifdef _WIN32
  return text::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
#else
  return text::from_utf8_lossy(native);
#endif
}

}  // namespace varnel::app
