#include "commands/write_medium_check.hpp"

#include <mutex>

#include "commands/work_folder.hpp"
#include "enumerate/enumerator.hpp"

namespace varnel::app {

namespace {

std::string identity(const std::string& model, const std::optional<std::string>& serial,
                     const std::optional<std::uint64_t>& capacity, MediaBus bus) {
  return "(" + model + "," + serial.value_or("none") + "," + (capacity ? std::to_string(*capacity) : "unknown") + "," +
         std::string(serialize_media_bus(bus)) + ")";
}

}  // namespace

Result<std::vector<MediaCandidate>> list_media_with(AppState& state, const DiskEnumeratorFactory& disks) {
  const auto work_dir = command_work_folder();
  std::unique_ptr<DiskEnumerator> enumerator = disks ? disks(work_dir) : new_disk_enumerator(work_dir);
  auto devices = enumerator->enumerate();
  if (!devices) return fail(devices.error());
  std::optional<std::string> model_id;
  {
    std::lock_guard lock(state.wizard->mutex);
    model_id = state.wizard->wizard.model_id;
  }
  std::uint64_t min_bytes = 0;
  {
    std::lock_guard lock(state.catalog_mutex);
    if (state.catalog && !state.catalog->models.empty()) {
      const auto& models = state.catalog->models;
      min_bytes = models.front().min_media_bytes;
      if (model_id) {
        for (const auto& m : models) {
          if (m.id == *model_id) {
            min_bytes = m.min_media_bytes;
            break;
          }
        }
      }
    }
  }
  return classify_media(std::move(*devices), min_bytes);
}

std::string identity_text(const ChosenMedium& m) { return identity(m.model, m.serial, m.capacity_bytes, m.bus); }
std::string identity_text(const Device& d) { return identity(d.model, d.serial, d.capacity_bytes, d.bus); }

Status check_chosen_identity(const std::optional<ChosenMedium>& chosen, const Device& found) {
  if (!chosen || chosen->position_id != found.position_id) {
    return fail("RK-HELPER-MISMATCH", "no confirmed identity for media " + found.position_id);
  }
  if (chosen->model != found.model || chosen->serial != found.serial || chosen->capacity_bytes != found.capacity_bytes ||
      chosen->bus != found.bus) {
    return fail("RK-HELPER-MISMATCH", "media identity changed: chosen=" + identity_text(*chosen) +
                                          " found=" + identity_text(found));
  }
  return {};
}

}  // namespace varnel::app
