#pragma once
// One row of the command table: a name, how it runs, its named arguments in order, and the
// body that turns the taken arguments into the answer (compact JSON) or an error value.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "enumerate/enumerator.hpp"
#include "error/error.hpp"
#include "inject/inject_preset.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/task_runtime.hpp"
#include "state/app_state.hpp"

namespace varnel::app {

enum class Runs { sync, async };

// How an argument is taken from the argument object: a JSON string, a JSON bool, or a preset
// read by the preset reader (missing key or null = no preset).
enum class ArgKind { text, flag, preset };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// The arguments of one request, taken in table order.
class CommandArgs {
 public:
  using Slot = std::variant<std::string, bool, std::optional<InjectPreset>>;
  explicit CommandArgs(std::vector<Slot> slots) : slots_(std::move(slots)) {}
  const std::string& text(std::size_t i) const { return std::get<std::string>(slots_.at(i)); }
  bool flag(std::size_t i) const { return std::get<bool>(slots_.at(i)); }
  const std::optional<InjectPreset>& preset(std::size_t i) const {
    return std::get<std::optional<InjectPreset>>(slots_.at(i));
  }

 private:
  std::vector<Slot> slots_;
};

// Makes the disk enumeration for one app-data path: the machine's own in the program
// (new_disk_enumerator), a fixture in tests.
using DiskEnumeratorFactory = std::function<std::unique_ptr<DiskEnumerator>(const std::filesystem::path& app_data)>;

// What a body may reach besides its arguments.
struct CommandContext {
  AppState& state;
  AppHandle& app;
  TaskRuntime& runtime;
  DiskEnumeratorFactory disks;
};

// A body's answer: the result as compact JSON ("null" for nothing), or the error value.
using CommandAnswer = Result<std::string>;
using CommandBody = std::function<CommandAnswer(CommandContext&, const CommandArgs&)>;

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
  CommandBody body;
};

// The application's 22 commands, in the order of the command table.
std::span<const CommandSpec> command_table();

// The row whose name equals `name` byte for byte, or nullptr.
const CommandSpec* find_command(std::string_view name);

// Answers that every row uses to encode a typed result.
template <class T, class ToJson>
CommandAnswer encode(const Result<T>& r, ToJson&& to_json) {
  if (!r) return fail(r.error());
  return to_json(*r);
}
inline CommandAnswer encode_null(const Status& s) {
  if (!s) return fail(s.error());
  return std::string("null");
}
std::string json_text(std::string_view s);  // a JSON string
std::string json_bool(bool b);

}  // namespace varnel::app
