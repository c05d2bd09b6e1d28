#pragma once
// The application's one state record, shared by every command for the whole run.
// Each field has its own mutex. When two are held together, `wizard` comes before `catalog`;
// log records may be written while `wizard` is held, never while `catalog` is held.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "catalog/catalog.hpp"
#include "state/chosen_medium.hpp"
#include "update/update_check.hpp"
#include "wizard/wizard.hpp"

namespace varnel::app {

// The wizard and, beside it, the identity of the medium the user chose. A write task holds a
// second reference to this cell for its progress callbacks.
struct WizardCell {
  std::mutex mutex;
  Wizard wizard;
  std::optional<ChosenMedium> chosen_medium;  // set with media_position_id, cleared with it
};

struct AppState {
  std::shared_ptr<WizardCell> wizard = std::make_shared<WizardCell>();

  std::mutex catalog_mutex;
  std::optional<Catalog> catalog;

  std::mutex last_generated_at_mutex;
  std::optional<std::string> last_generated_at;

  std::mutex pending_update_mutex;
  std::optional<update::PendingUpdate> pending_update;
};

}  // namespace varnel::app
