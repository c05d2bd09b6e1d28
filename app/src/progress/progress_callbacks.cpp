/*
 * Turns the running byte counts of a transfer into page events, wizard state and log lines.
 * Downloads and updates pass a gate that stays silent while the whole percent is unchanged; write
 * and verify share one body that first records the count in the wizard, then emits, and thins out
 * only the log. The callbacks hold a plain reference to the AppHandle, which must outlive them,
 * but share ownership of the wizard.
 */
#include "progress/progress_callbacks.hpp"

#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include "log/log.hpp"
#include "progress/percent.hpp"
#include "progress/progress_events.hpp"
#include "wizard/wizard_ops.hpp"
#include "wizard/wizard_json.hpp"

namespace varnel::app {

namespace {

constexpr std::uint64_t kUnset = std::numeric_limits<std::uint64_t>::max();

// Emits only when the whole percent differs from the last one emitted.
template <class MakePayload>
ByteProgress percent_gate(AppHandle& app, std::string_view event, MakePayload make) {
  // `event` is captured as a view, so its text must outlive the callback, as the event name
  // constants do. The cell lives inside the closure: a copy of the callback counts on by itself.
  return [&app, event, make, cell = kUnset](std::uint64_t done, std::uint64_t total) mutable {
    const std::uint64_t pct = progress_percent(done, total);
    // With a total of 0 the percent stays 0, so only the first report gets through.
    if (pct == cell) return;
    cell = pct;
    app.emit(event, make(done, total));
  };
}

CountProgress phase_progress(AppHandle& app, std::shared_ptr<WizardCell> wizard, std::uint64_t total,
                             WritePhase phase) {
  return [&app, wizard = std::move(wizard), total, phase, cell = kUnset](std::uint64_t bytes) mutable {
    {
      // The lock covers the record alone and is released before the event and the log line, so
      // neither holds up others who need the wizard.
      std::lock_guard lock(wizard->mutex);
      (void)record_progress(wizard->wizard, phase, bytes);  // a refusal leaves the wizard as it is
    }
    const std::uint64_t pct = progress_percent(bytes, total);
    const std::string_view phase_text = write_phase_text(phase);
    app.emit(kWriteProgressEvent, write_progress_payload(bytes, pct, phase_text, total));
    // The cell moves only when a line is logged: after 5, the values 6 to 9 fall in the same band
    // (1) and stay quiet, and 10 (band 2) is logged. Every report at 100 is logged, repeated ones
    // too.
    if (pct != 100 && pct / 5 == cell / 5) return;
    cell = pct;
    const std::string b = std::to_string(bytes), t = std::to_string(total), p = std::to_string(pct);
    log_event("write", "write.progress", {{"phase", phase_text}, {"bytes", b}, {"total", t}, {"pct", p}});
  };
}

}  // namespace

ByteProgress download_progress_callback(AppHandle& app) {
  return percent_gate(app, kImageDownloadProgressEvent, [](std::uint64_t done, std::uint64_t total) {
    return image_download_payload(done, "download", total);
  });
}

ByteProgress update_progress_callback(AppHandle& app) {
  return percent_gate(app, kUpdateProgressEvent, update_progress_payload);
}

CountProgress write_progress_callback(AppHandle& app, std::shared_ptr<WizardCell> wizard, std::uint64_t total) {
  return phase_progress(app, std::move(wizard), total, WritePhase::writing);
}

CountProgress verify_progress_callback(AppHandle& app, std::shared_ptr<WizardCell> wizard, std::uint64_t total) {
  return phase_progress(app, std::move(wizard), total, WritePhase::verifying);
}

std::function<void()> inject_step_callback(std::shared_ptr<WizardCell> wizard) {
  return [wizard = std::move(wizard)] {
    {
      std::lock_guard lock(wizard->mutex);
      (void)record_progress(wizard->wizard, WritePhase::injecting, 0);
    }
    log_event("write", "write.progress", {{"phase", "injecting"}, {"pct", "100"}});
  };
}

}  // namespace varnel::app
