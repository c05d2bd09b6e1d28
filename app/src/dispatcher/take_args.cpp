/*
 * Turns a call's payload into typed slots, one for each entry of spec.args. Slots are stored
 * without their keys, so their order must stay that of the table. The first argument that is
 * missing or of the wrong kind ends the work with a refusal text, and the slots taken so far are
 * dropped.
 */
#include <optional>

#include "dispatcher/dispatch_command.hpp"
#include "inject/inject_preset_json.hpp"
#include "json/read.hpp"
#include "json/record.hpp"

namespace varnel::app {
namespace {

// Key "path" of command "open" gives "invalid args `path` for command `open`: " followed by the
// reason.
std::string refusal(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

}  // namespace

std::expected<CommandArgs, std::string> take_args(const CommandSpec& spec, const shell::Payload& payload) {
  std::vector<CommandArgs::Slot> slots;
  // A command without arguments returns before the payload is looked at, so even bytes or
  // malformed JSON are accepted. This also makes the front() calls below valid.
  if (spec.args.empty()) return CommandArgs(std::move(slots));
  const std::string_view command = spec.name;

  // Bytes carry no keys, so the refusal names the first argument of the table.
  if (std::holds_alternative<shell::BytesPayload>(payload)) {
    std::string_view key = spec.args.front().key;
    return std::unexpected(refusal(key, command,
                                   "command " + std::string(command) + " expected a value for key " + std::string(key) +
                                       " but the IPC call used a bytes payload"));
  }

  // std::get throws on any other alternative; the bytes case has already returned above.
  auto doc = json::parse(std::get<shell::JsonPayload>(payload).text);
  // A parse error concerns the whole payload, yet the refusal format needs a key, so the first one
  // is named.
  if (!doc) return std::unexpected(refusal(spec.args.front().key, command, doc.error().text()));
  // A payload that is not an object has no keys.
  auto lookup = [&](std::string_view key) -> const json::Value* { return doc->is_object() ? doc->find(key) : nullptr; };

  for (const ArgSpec& arg : spec.args) {
    // Null when the key is absent or the payload is not an object; `v` points into `doc`.
    const json::Value* v = lookup(arg.key);
    auto missing = [&] {
      return refusal(arg.key, command,
                     "command " + std::string(command) + " missing required key " + std::string(arg.key));
    };
    switch (arg.kind) {
      case ArgKind::text: {
        if (v == nullptr) return std::unexpected(missing());
        auto s = json::get_string(*v);
        if (!s) return std::unexpected(refusal(arg.key, command, s.error().message));
        slots.emplace_back(std::move(*s));
        break;
      }
      case ArgKind::flag: {
        if (v == nullptr) return std::unexpected(missing());
        auto b = json::get_bool(*v);
        if (!b) return std::unexpected(refusal(arg.key, command, b.error().message));
        slots.emplace_back(*b);
        break;
      }
      case ArgKind::preset: {
        // Unlike text and flag, an absent key is passed on as null, leaving the reader to accept
        // or refuse it.
        auto p = read_inject_preset_arg(v);
        if (!p) return std::unexpected(refusal(arg.key, command, p.error().message));
        slots.emplace_back(std::move(*p));
        break;
      }
    }
  }
  return CommandArgs(std::move(slots));
}

}  // namespace varnel::app
