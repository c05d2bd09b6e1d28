#include "commands/write_command.hpp"

#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "commands/download_command.hpp"
#include "commands/media_commands.hpp"
#include "error/failure_text.hpp"
#include "places/cache_dir.hpp"
#include "commands/write_medium_check.hpp"
#include "commands/write_task.hpp"
#include "enumerate/enumerator.hpp"
#include "inject/build_inject_files.hpp"
#include "log/log.hpp"
#include "machines/check_write_tier.hpp"
#include "machines/registry.hpp"
#include "os/file.hpp"
#include "wizard/wizard_ops.hpp"

namespace varnel::app {

namespace {

void log_precheck_fail(const CoreError& e) {
  log_event("write", "write.precheck_fail", {{"source", "write_execute"}, {"code", e.code}, {"detail", log_detail(e)}});
}

// Ends the write in the wizard, under its lock: on success the step becomes claim; on a failure
// the step stays. The byte counts keep what the progress callbacks stored.
Result<Wizard> end_write(WizardCell& cell, const Result<WriteOutcome>& outcome) {
  std::lock_guard lock(cell.mutex);
  Wizard& w = cell.wizard;
  w.write_active = false;
  w.write_phase.reset();
  if (outcome) {
    log_event("write", "write.done", {{"ok", "true"}});
    w.write_done = true;
    w.step = WizardStep::claim;
    return w;
  }
  log_event("write", "write.fail", {{"code", outcome.error().code}, {"detail", log_detail(outcome.error())}});
  w.write_done = false;
  return fail(outcome.error());
}

// begin_write for the selection the checks were made on; the medium's kept identity belongs to
// that selection too and is compared after begin_write's own refusals (IL-12, IL-11).
Status begin_checked_write(WizardCell& cell, const VerifiedImage& image, const std::string& position_id,
                           const std::optional<ChosenMedium>& chosen) {
  const Wizard& w = cell.wizard;
  if (w.image_verified && !w.write_active && cell.chosen_medium != chosen) {
    return fail(wizard_state_error("selection changed"));
  }
  return begin_write(cell.wizard, image, position_id);
}

}  // namespace

Result<Wizard> write_execute(AppState& state, AppHandle& app, TaskRuntime& runtime, bool force,
                             const WriteTools& tools) {
  std::string model_id;
  std::string position_id;
  std::optional<ChosenMedium> chosen;
  std::vector<InjectFileMsg> inject_files;
  {
    std::lock_guard lock(state.wizard->mutex);
    const Wizard& w = state.wizard->wizard;
    if (!w.model_id || !w.media_position_id) return fail(CoreError::make("RK-WIZARD-STATE"));
    model_id = *w.model_id;
    position_id = *w.media_position_id;
    chosen = state.wizard->chosen_medium;
    if (w.inject_preset) inject_files = build_inject_files(*w.inject_preset, model_id);
  }

  if (auto machine = find_machine(model_id)) {
    if (auto tier = check_write_tier(*machine); !tier) return fail(tier.error());
  }

  DiskEnumeratorFactory disks = tools.disks;
  if (!disks) disks = [](const std::filesystem::path& app_data) { return new_disk_enumerator(app_data); };
  auto media = list_media(state, disks);
  if (!media) return fail(media.error());
  std::optional<Device> device;
  for (auto& c : *media) {
    if (c.device.position_id == position_id && c.listed && c.selectable) {
      device = std::move(c.device);
      break;
    }
  }
  if (!device) {
    CoreError e = CoreError::detail("RK-WIZARD-STATE", "media not selectable");
    log_precheck_fail(e);
    return fail(std::move(e));
  }
  if (auto same = check_chosen_identity(chosen, *device); !same) {
    log_precheck_fail(same.error());
    return fail(same.error());
  }

  ImageEntry image;
  {
    std::lock_guard lock(state.catalog_mutex);
    if (!state.catalog) return fail(CoreError::make("RK-CATALOG-BAD"));
    const ImageEntry* found = nullptr;
    for (const auto& m : state.catalog->models) {
      if (m.id == model_id) {
        found = find_image(m, "os");
        break;
      }
    }
    if (found == nullptr) return fail(CoreError::make("RK-CATALOG-BAD"));
    image = *found;
  }
  if (!is_bare_image_file_name(image.file)) {
    return fail(CoreError::make("RK-CATALOG-BAD").with_param("detail", "bad file field: " + image.file));
  }

  auto work = cache_dir();
  if (!work) return fail("RK-DL-IO", std::move(work.error()));
  const auto work_dir = std::move(*work);
  const auto image_path = work_dir / os::path_from_utf8(image.file);
  if (force) log_event("write", "write.precheck_bypassed", {{"source", "user_force"}});

  // The checks above ran without the wizard lock, so the wizard may have moved on meanwhile. The
  // write begins only for what was checked: the same model and medium (with the same identity),
  // and an image verified for that model that is the catalog's image now.
  std::shared_ptr<WizardCell> wizard = state.wizard;
  {
    std::lock_guard lock(wizard->mutex);
    const VerifiedImage wanted{model_id, image.file, image.uncompressed_sha256};
    if (auto begun = begin_checked_write(*wizard, wanted, position_id, chosen); !begun) return fail(begun.error());
  }
  // From here on the write is active: whatever happens, it ends through end_write.
  Result<WriteOutcome> outcome = fail(CoreError::make("RK-WRITE-IO"));
  try {
    log_event("write", "write.begin", {{"model", model_id}, {"expect_bytes", std::to_string(image.uncompressed_bytes)}});

    WriteJob job;
    job.device = std::move(*device);
    job.app = &app;
    job.expected_sha256 = image.uncompressed_sha256;
    job.image_path = image_path;
    job.inject_files = std::move(inject_files);
    job.wizard = wizard;
    job.expect_bytes = image.uncompressed_bytes;
    job.total = image.uncompressed_bytes;
    job.work_dir = work_dir;
    job.ticket_mode = tools.ticket_mode;
    job.wait = tools.wait;
    job.connect_limit = tools.connect_limit;

    outcome = runtime.run_blocking([&job] { return write_task(job); });
  } catch (...) {
    // A task that ends without a result still ends the write, as failed.
    outcome = fail("RK-WRITE-IO", failure_text(std::current_exception()));
  }
  return end_write(*wizard, outcome);
}

}  // namespace varnel::app
