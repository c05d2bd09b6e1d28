#pragma once
// The callbacks the transfers report their progress through. Each is made for one transfer and
// keeps its own cell: the last percent emitted (downloads) or the last percent logged (write and
// verify), starting at 2^64 - 1 so that the first report always counts. They run on the
// transfer's thread and report no failure to their caller.

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/app_handle.hpp"
#include "state/app_state.hpp"

namespace varnel::app {

using ByteProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
using CountProgress = std::function<void(std::uint64_t bytes)>;

// "image-download-progress" {downloaded, phase "download", total} whenever the percent changes.
ByteProgress download_progress_callback(AppHandle& app);

// "update-progress" {downloaded, total} whenever the percent changes.
ByteProgress update_progress_callback(AppHandle& app);

// Records the bytes written in the wizard, emits "write-progress" on every report, and logs
// "write.progress" on the first report, on entering a new 5-percent band and at exactly 100.
CountProgress write_progress_callback(AppHandle& app, std::shared_ptr<WizardCell> wizard, std::uint64_t total);

// The same for the bytes read back, phase "verifying", with a cell of its own.
CountProgress verify_progress_callback(AppHandle& app, std::shared_ptr<WizardCell> wizard, std::uint64_t total);

// Sets the write phase to injecting and logs it; no event.
std::function<void()> inject_step_callback(std::shared_ptr<WizardCell> wizard);

}  // namespace varnel::app
