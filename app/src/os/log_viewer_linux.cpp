/*
 * Runs xdg-open detached on the log, turning a failed start into text.
 */
#include "os/log_viewer.hpp"
#include "process/process.hpp"

namespace varnel::app {

std::expected<void, std::string> start_log_viewer(const std::filesystem::path& log) {
  auto started = process::start_detached({"xdg-open", {log.string()}});
  if (!started) return std::unexpected(started.error().io.text());
  // Means started only; whether a viewer opened stays unknown.
  return {};
}

}  // namespace varnel::app
