// A call message from the page, read as the window backends read it and then taken apart as the
// dispatcher takes a command's arguments: a call or a refusal text, never a crash. The argument
// shapes are those of the command table (a text, a flag, a preset); the payload handed on is
// JSON that reads again.
#include <cstdint>
#include <string_view>
#include <variant>

#include "dispatcher/dispatch_command.hpp"
#include "json/read.hpp"
#include "shell/page_message.hpp"

namespace {
using namespace varnel::app;

const CommandSpec kShapes[] = {
    {"wizard_select_model", Runs::sync, {{"modelId", ArgKind::text}}, {}},
    {"write_execute", Runs::async, {{"force", ArgKind::flag}}, {}},
    {"wizard_set_inject_preset", Runs::sync, {{"preset", ArgKind::preset}}, {}},
    {"all_kinds", Runs::sync, {{"kind", ArgKind::text}, {"force", ArgKind::flag}, {"preset", ArgKind::preset}}, {}},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto call = shell::read_page_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!call) return 0;
  if (const auto* json = std::get_if<shell::JsonPayload>(&call->payload); json && !varnel::json::parse(json->text)) {
    __builtin_trap();
  }
  for (const CommandSpec& spec : kShapes) (void)take_args(spec, call->payload);
  return 0;
}
