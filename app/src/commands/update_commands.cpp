/*
 * Checks for a new release and starts its installer, handing the result from one command to the
 * other through state.pending_update. update_check fills or clears that slot; update_install
 * empties it, downloads the installer, and puts the update back when a later step reports a
 * failure, so that a further call can retry. Neither command holds its own lock during the
 * transfer, which is why update_install looks for an active write twice.
 */
#include "commands/update_commands.hpp"

#include <exception>
#include <mutex>
#include <optional>

#include "error/failure_text.hpp"
#include "places/cache_dir.hpp"
#include "log/log.hpp"
#include "os/env.hpp"
#include "progress/progress_callbacks.hpp"
#include "text/space.hpp"
#include "update/download_hosts.hpp"
#include "update/run_installer.hpp"

namespace varnel::app {

namespace {

bool write_active(AppState& state) {
  std::lock_guard lock(state.wizard->mutex);
  return state.wizard->wizard.write_active;
}

CoreError write_active_refusal() {
  return CoreError::detail("RK-UPD-INSTALL", "a write is active; install the update after it has ended");
}

void put_back(AppState& state, update::PendingUpdate kept) {
  std::lock_guard lock(state.pending_update_mutex);
  state.pending_update = std::move(kept);
}

}  // namespace

std::string updater_endpoint() {
  auto value = os::env_text("VARNEL_UPDATER_ENDPOINT");
  if (value && !text::is_blank(*value)) return *value;
  return std::string(update::kReleaseManifestUrl);
}

Result<update::UpdateCheck> update_check(AppState& state, TaskRuntime& runtime, const UpdateTools& tools) {
  const std::string url = updater_endpoint();
  // A placeholder: the task's result replaces it, or the catch below returns first.
  Result<update::PendingUpdate> got = fail(CoreError::make("RK-UPD-MANIFEST"));
  try {
    got = runtime.run_blocking([&tools, url] { return tools.check(url, kVersionText); });
  } catch (...) {
    return fail("RK-UPD-MANIFEST", failure_text(std::current_exception()));
  }
  if (!got) return fail(got.error());
  // Copied out before got is moved into the slot, since the log and the answer still need it.
  update::UpdateCheck check = got->check;
  {
    std::lock_guard lock(state.pending_update_mutex);
    if (check.available) {
      state.pending_update = std::move(*got);
    } else {
      // A check that finds nothing available also drops an update kept from an earlier check.
      state.pending_update.reset();
    }
  }
  log_event("update", "update.checked", {{"available", check.available ? "true" : "false"}});
  return check;
}

Result<std::string> update_install(AppState& state, AppHandle& app, TaskRuntime& runtime, const UpdateTools& tools) {
  if (write_active(state)) return fail(write_active_refusal());
  std::optional<update::PendingUpdate> kept;
  {
    std::lock_guard lock(state.pending_update_mutex);
    // Taken out under the lock, so a second install started meanwhile finds no update and fails
    // with RK-UPD-NOFILE.
    kept = std::move(state.pending_update);
    // A moved-from optional still holds a value, so it takes the reset to make the slot empty.
    state.pending_update.reset();
  }
  if (!kept) return fail("RK-UPD-NOFILE", "no pending update; run update_check first");

  auto work_dir = cache_dir();
  if (!work_dir) {
    put_back(state, std::move(*kept));
    return fail("RK-DL-IO", std::move(work_dir.error()));
  }
  const auto folder = *work_dir / "update";
  Result<std::filesystem::path> installer = fail(CoreError::make("RK-UPD-INSTALL"));
  try {
    // The manifest and check are copied into the task, which leaves kept whole for put_back.
    installer = runtime.run_blocking([&tools, &app, manifest = kept->manifest, check = kept->check, folder] {
      return tools.download(manifest, check, folder, update_progress_callback(app));
    });
  } catch (...) {
    put_back(state, std::move(*kept));
    return fail("RK-UPD-INSTALL", failure_text(std::current_exception()));
  }
  if (!installer) {
    put_back(state, std::move(*kept));
    return fail(installer.error());
  }
  // A write may have begun while the installer downloaded.
  if (write_active(state)) {
    put_back(state, std::move(*kept));
    return fail(write_active_refusal());
  }
  Status started = tools.install ? tools.install(*installer) : update::run_installer(*installer);
  if (!started) {
    put_back(state, std::move(*kept));
    return fail(started.error());
  }
  return std::string("launched");
}

}  // namespace varnel::app
