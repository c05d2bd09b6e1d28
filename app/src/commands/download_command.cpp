/*
 * Picks the selected model's image from the catalog, fetches and checks it as a blocking task, and
 * records the result in the wizard. The command copies what it needs under the wizard and catalog
 * locks, then releases them, so other commands can use the state during the transfer. The task
 * claims its destination, checks free space, downloads and verifies, and stops at the first
 * failure. Only after success is the wizard locked again and the image marked.
 */
#include "commands/download_command.hpp"

#include <exception>
#include <filesystem>
#include <mutex>
#include <set>

#include "archive/verify_image.hpp"
#include "error/failure_text.hpp"
#include "places/cache_dir.hpp"
#include "download/download.hpp"
#include "log/log.hpp"
#include "os/file.hpp"
#include "progress/progress_callbacks.hpp"
#include "progress/progress_events.hpp"
#include "text/file_name.hpp"
#include "wizard/wizard_ops.hpp"

namespace varnel::app {

namespace fs = std::filesystem;

namespace {

// Owned copies of the catalog entry's values, so the task reads no shared state.
struct DownloadJob {
  std::string url;
  fs::path work_dir;
  fs::path destination;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::uint64_t uncompressed_bytes = 0;
  std::string uncompressed_sha256;
};

// Destinations that a download_and_verify is fetching or checking right now. The download itself
// refuses a second transfer to the same file, but the check after it reads the file too, so the
// whole task holds its destination: a second call for it is refused instead of writing the file
// that the first one is still reading.
class DestinationClaim {
 public:
  explicit DestinationClaim(fs::path destination) : key_(std::move(destination)) {
    std::lock_guard lock(mutex());
    // insert reports false when the path is already there, and this claim then holds nothing.
    held_ = claimed().insert(key_.native()).second;
  }
  ~DestinationClaim() {
    // A refused claim must not erase the entry, which belongs to the task still running.
    if (!held_) return;
    std::lock_guard lock(mutex());
    claimed().erase(key_.native());
  }
  DestinationClaim(const DestinationClaim&) = delete;
  DestinationClaim& operator=(const DestinationClaim&) = delete;
  bool held() const { return held_; }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<fs::path::string_type>& claimed() {
    static std::set<fs::path::string_type> s;
    return s;
  }
  fs::path key_;
  bool held_ = false;
};

Status download_task(AppHandle& app, const DownloadJob& job, const DownloadTools& tools) {
  // Lives until the function returns, so the claim also covers the check after the download, and
  // every exit releases it.
  DestinationClaim claim(job.destination);
  if (!claim.held()) {
    return fail("RK-DL-IO", "a download to " + download_log_name(job.destination) + " is already running");
  }
  if (auto room = ensure_free_space(job.work_dir, image_space_need(job.size_bytes), tools.free_space); !room) {
    return room;
  }
  if (auto got = download_image(job.url, job.destination, job.size_bytes, job.sha256, download_progress_callback(app));
      !got) {
    return got;
  }
  // The transfer is over, so both byte numbers are the full size while the verification runs.
  app.emit(kImageDownloadProgressEvent, image_download_payload(job.size_bytes, "verify", job.size_bytes));
  return verify_image(job.destination, job.uncompressed_bytes, job.uncompressed_sha256);
}

}  // namespace

bool is_bare_image_file_name(const std::string& file) {
  if (file.empty() || file == "." || file == "..") return false;
  // Both separators are refused on every platform, so a name such as "a/b.img" fails everywhere.
  if (file.find('/') != std::string::npos || file.find('\\') != std::string::npos) return false;
  return text::is_portable_file_name(file);
}

Result<Wizard> download_and_verify(AppState& state, AppHandle& app, TaskRuntime& runtime, const std::string& kind,
                                   const DownloadTools& tools) {
  std::string model_id;
  ImageEntry image;
  {
    // Both locks together give an id and a catalog that belong to the same moment. Code that needs
    // both must keep this order, wizard first, or two threads could block each other. The pointers
    // model and found lead into the catalog and are valid only inside this block.
    std::lock_guard wizard_lock(state.wizard->mutex);
    std::lock_guard catalog_lock(state.catalog_mutex);
    if (!state.catalog) return fail(CoreError::make("RK-CATALOG-BAD"));
    const auto& selected = state.wizard->wizard.model_id;
    if (!selected) return fail(CoreError::make("RK-WIZARD-STATE"));
    const Model* model = nullptr;
    for (const auto& m : state.catalog->models) {
      if (m.id == *selected) {
        model = &m;
        break;
      }
    }
    if (model == nullptr) return fail(CoreError::make("RK-CATALOG-BAD"));
    const ImageEntry* found = find_image(*model, kind);
    if (found == nullptr) return fail(CoreError::make("RK-CATALOG-BAD"));
    model_id = *selected;
    image = *found;
  }
  // The name is joined to the working directory below, and joining an absolute path would replace
  // that directory altogether.
  if (!is_bare_image_file_name(image.file)) {
    return fail(CoreError::make("RK-CATALOG-BAD").with_param("detail", "bad file field: " + image.file));
  }
  log_event("download", "download.command_start", {{"model", model_id}, {"file", image.file}});

  auto work_dir = cache_dir();
  if (!work_dir) return fail("RK-DL-IO", std::move(work_dir.error()));
  DownloadJob job;
  job.work_dir = std::move(*work_dir);
  job.destination = job.work_dir / os::path_from_utf8(image.file);
  job.url = image.url;
  job.size_bytes = image.size_bytes;
  job.sha256 = image.sha256;
  job.uncompressed_bytes = image.uncompressed_bytes;
  job.uncompressed_sha256 = image.uncompressed_sha256;

  Status done;
  try {
    // The captures are references, which holds because run_blocking returns the task's own status
    // and so returns after it has ended.
    done = runtime.run_blocking([&app, &job, &tools] { return download_task(app, job, tools); });
  } catch (...) {
    return fail("RK-DL-IO", failure_text(std::current_exception()));
  }
  if (!done) {
    log_event("download", "download.command_fail", {{"code", done.error().code}, {"detail", log_detail(done.error())}});
    return fail(done.error());
  }
  log_event("download", "download.command_done", {{"model", model_id}});
  // The wizard may have moved on while the download ran: the image counts as verified only for
  // the model it was downloaded for, if that model is still the selected one.
  std::lock_guard lock(state.wizard->mutex);
  const VerifiedImage verified{model_id, image.file, image.uncompressed_sha256};
  if (auto marked = mark_image_verified(state.wizard->wizard, verified); !marked) return fail(marked.error());
  // The copy is made while the lock is still held.
  return state.wizard->wizard;
}

}  // namespace varnel::app
