/*
 * Lists the disks and classifies each against the smallest size that the chosen model accepts. The
 * enumeration comes first and without locks, then the model id and the catalog's minimum are read,
 * so a choice made during a slow enumeration still counts. The two full-disk-access functions
 * answer with fixed results.
 */
#include "commands/media_commands.hpp"

#include <mutex>

#include "places/cache_dir.hpp"

namespace varnel::app {

std::uint64_t minimum_medium_bytes(const std::optional<Catalog>& catalog, const std::optional<std::string>& model_id) {
  if (!catalog || catalog->models.empty()) return 0;
  if (model_id) {
    for (const Model& m : catalog->models) {
      if (m.id == *model_id) return m.min_media_bytes;
    }
  }
  return catalog->models.front().min_media_bytes;
}

Result<std::vector<MediaCandidate>> list_media(AppState& state, const DiskEnumeratorFactory& disks) {
  // If cache_dir() fails, the plain path is used and the listing still goes ahead.
  std::unique_ptr<DiskEnumerator> enumerator = disks(cache_dir().value_or(cache_dir_path()));
  Result<std::vector<Device>> devices = enumerator->enumerate();
  if (!devices) return fail(std::move(devices.error()));

  std::optional<std::string> model_id;
  {
    std::lock_guard lock(state.wizard->mutex);
    model_id = state.wizard->wizard.model_id;
  }
  std::uint64_t minimum = 0;
  {
    std::lock_guard lock(state.catalog_mutex);
    minimum = minimum_medium_bytes(state.catalog, model_id);
  }
  return classify_media(std::move(*devices), minimum);
}

Result<std::vector<MediaCandidate>> media_list(AppState& state, const DiskEnumeratorFactory& disks) {
  return list_media(state, disks);
}

Result<bool> preflight_fda() { return true; }

Status open_fda_settings() {
  return fail("RK-HELPER-PROTOCOL", "full disk access settings exist only on macOS");
}

}  // namespace varnel::app
