#pragma once
// update_check and update_install, and the release manifest's address.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "error/error.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/task_runtime.hpp"
#include "state/app_state.hpp"
#include "update/check_for_update.hpp"
#include "update/download_update.hpp"
#include "update/update_check.hpp"

namespace varnel::app {

// VARNEL_UPDATER_ENDPOINT exactly as set when it is valid Unicode and not blank; else the
// built-in address of the release manifest.
std::string updater_endpoint();

// The transfers and the installer start (tests hand in their own).
struct UpdateTools {
  std::function<Result<update::PendingUpdate>(std::string_view url, std::string_view running_version)> check =
      [](std::string_view url, std::string_view version) { return update::check_for_update(url, version); };
  std::function<Result<std::filesystem::path>(const update::UpdateManifest&, const update::UpdateCheck&,
                                              const std::filesystem::path&, const update::InstallerProgress&)>
      download = [](const update::UpdateManifest& m, const update::UpdateCheck& c, const std::filesystem::path& dir,
                    const update::InstallerProgress& p) { return update::download_update(m, c, dir, p); };
  std::function<Status(const std::filesystem::path&)> install;  // run_installer when empty
};

Result<update::UpdateCheck> update_check(AppState& state, TaskRuntime& runtime, const UpdateTools& tools = {});

// Refused while a write is active, so that an installer never ends the program mid-write; the
// pending update then stays for a later call.
Result<std::string> update_install(AppState& state, AppHandle& app, TaskRuntime& runtime,
                                   const UpdateTools& tools = {});

}  // namespace varnel::app
