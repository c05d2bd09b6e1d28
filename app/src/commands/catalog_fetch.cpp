/*
 * Obtains the catalog text from the named file or from the network, validates it, and only then
 * stores it. Validation also receives the generated_at of the last accepted catalog, and a refused
 * text leaves both that value and the stored catalog as they were. Each lock is held just for its
 * own copy, never during the read, the download or the validation.
 */
#include <mutex>
#include <utility>

#include "catalog/hosts.hpp"
#include "catalog/validate.hpp"
#include "commands/catalog_command.hpp"
#include "commands/catalog_text.hpp"
#include "log/log.hpp"
#include "os/env.hpp"
#include "os/file.hpp"

namespace varnel::app {

std::string catalog_url() { return "https://" + std::string(kMakerDownloadHost) + "/downloads/corvane-os/latest.json"; }

Result<Catalog> catalog_fetch(AppState& state) { return catalog_fetch(state, CatalogSource{catalog_url()}); }

Result<Catalog> catalog_fetch(AppState& state, const CatalogSource& source) {
  os::EnvVar file = os::read_env("VARNEL_CATALOG_JSON");
  // A set variable decides alone: if its file fails, the network is not tried.
  Result<std::string> text = file.status == os::EnvStatus::present ? read_catalog_file(os::path_from_utf8(file.value))
                                                                     : fetch_catalog_text(source);
  if (!text) return fail(std::move(text.error()));

  std::optional<std::string> last;
  {
    std::lock_guard lock(state.last_generated_at_mutex);
    last = state.last_generated_at;
  }
  Result<Catalog> catalog = validate_catalog(*text, last);
  if (!catalog) return catalog;

  {
    std::lock_guard lock(state.last_generated_at_mutex);
    state.last_generated_at = catalog->generated_at;
  }
  {
    std::lock_guard lock(state.catalog_mutex);
    state.catalog = *catalog;
  }
  log_event("catalog", "catalog.done",
            {{"models", std::to_string(catalog->models.size())}, {"generated_at", catalog->generated_at}});
  return catalog;
}

}  // namespace varnel::app
