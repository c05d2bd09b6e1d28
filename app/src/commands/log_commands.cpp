#include <vector>

#include "os/env_path.hpp"
#include "os/log_viewer.hpp"
#include "commands/log_wifi_version_commands.hpp"
#include "log/log.hpp"
#include "os/file.hpp"
#include "places/cache_dir.hpp"
#include "places/own_folder.hpp"
#include "text/path_text.hpp"

namespace varnel::app {

namespace {

CoreError log_not_initialized() { return CoreError::detail("RK-DL-IO", "log not initialized"); }

// Copies the file's bytes as they are now into `to`, emptied first. A link at `to` is refused,
// never written through, and so is a file there that is not the user's own (os::File).
os::IoResult<void> copy_log_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto in = os::File::open(from, os::OpenMode::read);
  if (!in) return std::unexpected(in.error());
  auto out = os::File::open(to, os::OpenMode::write_truncate);
  if (!out) return std::unexpected(out.error());
  std::vector<std::byte> buf(64 * 1024);
  for (;;) {
    auto n = in->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto w = out->write_all(std::span<const std::byte>(buf.data(), *n)); !w) return w;
  }
}

}  // namespace

std::string exported_log_name(std::string_view timestamp) {
  std::string name = "varnel-log-";
  for (char c : timestamp) {
    if (c != ':' && c != '-') name.push_back(c);
  }
  return name + ".log";
}

Status log_open() {
  auto log = current_log_path();
  if (!log) return fail(log_not_initialized());
  auto started = start_log_viewer(*log);
  log_event("app", "log.open", {{"ok", started ? "true" : "false"}});
  if (!started) return fail("RK-DL-IO", started.error());
  return {};
}

Result<std::string> log_export() {
  auto log = current_log_path();
  if (!log) return fail(log_not_initialized());
  const char* home_variable = "HOME";
  std::optional<std::filesystem::path> home = env_path(home_variable);
  if (!home) home = env_path(home_variable = "USERPROFILE");
  // Only an absolute home counts: an empty or relative one would put the copy below wherever the
  // program happens to have been started.
  if (home && !home->is_absolute()) {
    return fail("RK-DL-IO", "the log is not exported: " + std::string(home_variable) + " (\"" +
                                text::path_text(*home) + "\") is not an absolute path");
  }
  if (!home) {
    auto work = cache_dir();
    if (!work) return fail("RK-DL-IO", std::move(work.error()));
    home = std::move(*work);
  }
  // The Downloads folder only when it is the user's own the whole way, as the working folder is;
  // else the working folder.
  auto downloads = ready_own_folder(*home / "Downloads", false);
  std::filesystem::path dir;
  if (downloads) {
    dir = std::move(*downloads);
  } else {
    auto work = cache_dir();
    if (!work) return fail("RK-DL-IO", std::move(work.error()));
    dir = std::move(*work);
  }
  std::filesystem::path dest = dir / exported_log_name(utc_timestamp());
  if (auto copied = copy_log_file(*log, dest); !copied) return fail("RK-DL-IO", copied.error().text());
  std::string dest_text = text::path_text(dest);
  log_event("app", "log.export", {{"dest", dest_text}});
  return dest_text;
}

std::string log_file_path() {
  auto log = current_log_path();
  return log ? text::path_text(*log) : std::string();
}

}  // namespace varnel::app
