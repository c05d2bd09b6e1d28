// Bodies whose commands are not built yet: each answers a clear error value.
#include "commands/catalog_command.hpp"
#include "commands/log_wifi_version_commands.hpp"
#include "commands/media_commands.hpp"
#include "commands/wizard_commands.hpp"

namespace varnel::app {
namespace {
// Local to this file through the unnamed namespace, so a helper of the same name elsewhere does
// not clash at link time.
CoreError not_built(std::string_view name) {
  return CoreError::detail("RK-NOT-BUILT", std::string(name) + " is not available in this build");
}
}  // namespace

// From here on, a body whose return type can carry an error returns RK-NOT-BUILT and leaves the
// state alone.
Result<Catalog> catalog_fetch(AppState&) { return fail(not_built("catalog_fetch")); }
Result<std::vector<MediaCandidate>> media_list(AppState&) { return fail(not_built("media_list")); }
Result<bool> preflight_fda() { return fail(not_built("preflight_fda")); }
Status open_fda_settings() { return fail(not_built("open_fda_settings")); }
Status log_open() { return fail(not_built("log_open")); }
Result<std::string> log_export() { return fail(not_built("log_export")); }
// A plain string has no room for an error, so the empty text stands for no log file.
std::string log_file_path() { return ""; }
// Likewise no error can be returned here: the answer is a value-initialised WifiNetworks.
WifiNetworks wifi_networks() { return {}; }
std::string update_current_version() { return "0.5.3"; }
// Still valid JSON, though encode does not reach it with the body below, since
// wizard_guided_update fails and encode then skips the encoder.
std::string guided_receipt_to_json(const GuidedReceipt&) { return "null"; }
Result<MachinesList> machines_list() { return fail(not_built("machines_list")); }
Result<Wizard> wizard_get(AppState&) { return fail(not_built("wizard_get")); }
Result<Wizard> wizard_select_model(AppState&, const std::string&) { return fail(not_built("wizard_select_model")); }
Result<Wizard> wizard_select_machine(AppState&, const std::string&) { return fail(not_built("wizard_select_machine")); }
Result<Wizard> wizard_clear_selection(AppState&) { return fail(not_built("wizard_clear_selection")); }
Result<Wizard> wizard_select_media(AppState&, const std::string&) { return fail(not_built("wizard_select_media")); }
Result<GuidedReceipt> wizard_guided_update(AppState&) { return fail(not_built("wizard_guided_update")); }
Result<Wizard> wizard_complete_guided(AppState&) { return fail(not_built("wizard_complete_guided")); }
Result<Wizard> wizard_set_inject_preset(AppState&, const std::optional<InjectPreset>&) {
  return fail(not_built("wizard_set_inject_preset"));
}

}  // namespace varnel::app
