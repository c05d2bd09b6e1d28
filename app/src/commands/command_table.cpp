/*
 * Maps each command name to its run mode, its expected arguments and a small body that calls the
 * typed function and encodes the answer. To run a command, look up its row with find_command, take
 * the arguments that the row lists, and pass them with a CommandContext to the body. Failures pass
 * through encode or encode_null unchanged, so the JSON encoders see successful results only. The
 * table is built once and then only read.
 */
#include <algorithm>

#include "commands/catalog_command.hpp"
#include "commands/command_spec.hpp"
#include "commands/download_command.hpp"
#include "commands/log_wifi_version_commands.hpp"
#include "commands/media_commands.hpp"
#include "commands/update_commands.hpp"
#include "commands/wizard_commands.hpp"
#include "commands/write_command.hpp"
#include "json/write.hpp"
#include "machines/machine_json.hpp"
#include "update/update_check.hpp"
#include "wizard/wizard_json.hpp"

namespace varnel::app {

std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

std::string json_bool(bool b) { return b ? "true" : "false"; }

namespace {

// Each candidate is already JSON text, so it goes in raw; writing it as a string would quote it a
// second time.
std::string media_list_json(const std::vector<MediaCandidate>& list) {
  json::Writer w;
  w.begin_array();
  for (const auto& c : list) w.raw(media_candidate_to_json(c));
  w.end_array();
  return std::move(w).take();
}

// Shared by the rows that answer with the whole wizard; an error skips wizard_to_json.
CommandAnswer wizard_answer(const Result<Wizard>& r) { return encode(r, wizard_to_json); }

std::vector<CommandSpec> build_table() {
  using A = const CommandArgs&;
  using C = CommandContext&;
  // The number given to a.text, a.flag or a.preset is the position in the row's own argument list,
  // and the accessor must match the ArgKind there. A wrong position or kind throws when the
  // command runs, not when it is compiled. The names and keys are views of string literals, which
  // last as long as the program.
  return {
      // Synchronous commands: they run on the main thread, one at a time.
      {"catalog_fetch", Runs::sync, {}, [](C c, A) { return encode(catalog_fetch(c.state), catalog_to_json); }},
      {"media_list", Runs::sync, {}, [](C c, A) { return encode(media_list(c.state, c.disks), media_list_json); }},
      {"machines_list", Runs::sync, {}, [](C, A) { return encode(machines_list(), machines_list_to_json); }},
      {"wifi_networks", Runs::sync, {}, [](C, A) -> CommandAnswer { return wifi_networks_to_json(wifi_networks()); }},
      {"wizard_get", Runs::sync, {}, [](C c, A) { return wizard_answer(wizard_get(c.state)); }},
      {"wizard_select_model", Runs::sync, {{"modelId", ArgKind::text}},
       [](C c, A a) { return wizard_answer(wizard_select_model(c.state, a.text(0))); }},
      {"wizard_select_machine", Runs::sync, {{"machineId", ArgKind::text}},
       [](C c, A a) { return wizard_answer(wizard_select_machine(c.state, a.text(0))); }},
      {"wizard_clear_selection", Runs::sync, {}, [](C c, A) { return wizard_answer(wizard_clear_selection(c.state)); }},
      {"wizard_select_media", Runs::sync, {{"positionId", ArgKind::text}},
       [](C c, A a) { return wizard_answer(wizard_select_media(c.state, c.disks, a.text(0))); }},
      {"wizard_guided_update", Runs::sync, {},
       [](C c, A) { return encode(wizard_guided_update(c.state), guided_receipt_to_json); }},
      {"wizard_complete_guided", Runs::sync, {}, [](C c, A) { return wizard_answer(wizard_complete_guided(c.state)); }},
      {"wizard_set_inject_preset", Runs::sync, {{"preset", ArgKind::preset}},
       [](C c, A a) { return wizard_answer(wizard_set_inject_preset(c.state, a.preset(0))); }},
      {"preflight_fda", Runs::sync, {}, [](C, A) { return encode(preflight_fda(), json_bool); }},
      {"open_fda_settings", Runs::sync, {}, [](C, A) { return encode_null(open_fda_settings()); }},

      // Asynchronous commands: each request becomes a task on the runtime.
      {"download_and_verify", Runs::async, {{"kind", ArgKind::text}},
       [](C c, A a) { return wizard_answer(download_and_verify(c.state, c.app, c.runtime, a.text(0))); }},
      {"write_execute", Runs::async, {{"force", ArgKind::flag}},
       [](C c, A a) {
         // The write gets the same disk factory as media_list, so a test's fixture reaches both.
         WriteTools tools;
         tools.disks = c.disks;
         return wizard_answer(write_execute(c.state, c.app, c.runtime, a.flag(0), tools));
       }},
      {"update_check", Runs::async, {},
       [](C c, A) { return encode(update_check(c.state, c.runtime), update::update_check_to_json); }},
      {"update_install", Runs::async, {},
       [](C c, A) { return encode(update_install(c.state, c.app, c.runtime), json_text); }},

      // Synchronous again: version and log.
      {"update_current_version", Runs::sync, {}, [](C, A) -> CommandAnswer { return json_text(update_current_version()); }},
      {"log_export", Runs::sync, {}, [](C, A) { return encode(log_export(), json_text); }},
      {"log_open", Runs::sync, {}, [](C, A) { return encode_null(log_open()); }},
      {"log_file_path", Runs::sync, {}, [](C, A) -> CommandAnswer { return json_text(log_file_path()); }},
  };
}

}  // namespace

std::span<const CommandSpec> command_table() {
  // Built on the first call, which is thread-safe for a local static. Since the vector is not
  // changed or freed afterwards, spans and row pointers stay valid, even while the program shuts
  // down.
  static const std::vector<CommandSpec>* table = new std::vector<CommandSpec>(build_table());  // never destroyed
  return *table;
}

const CommandSpec* find_command(std::string_view name) {
  auto t = command_table();
  // A linear scan; with two equal names the earlier row would win.
  auto it = std::find_if(t.begin(), t.end(), [&](const CommandSpec& s) { return s.name == name; });
  return it == t.end() ? nullptr : &*it;
}

}  // namespace varnel::app
