/*
 * Decides what happens to a call from the page. route_message parses the text and passes it to
 * route, which sends names with the shell prefix through the grant check to run_shell_command and
 * the others to the application's handler. Refusals go back through the call's responder as plain
 * text; a successful process exit is the one shell command that sends no answer.
 */
#include "shell/router.hpp"

#include <cmath>
#include <limits>

#include "json/read.hpp"
#include "json/record.hpp"
#include "shell/page_message.hpp"
#include "shell/shell_commands.hpp"

namespace varnel::app::shell {

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }
std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// The hub, the process control and the grants are held by reference or as a span, so they must
// outlive the router.
Router::Router(AppCommandHandler app, EventHub& events, ProcessControl& process, std::span<const CommandGrant> grants)
    : app_(std::move(app)), events_(events), process_(process), grants_(grants) {}

void Router::route(const CallSource& source, InvokeRequest request) {
  if (request.command.starts_with(kShellPrefix)) {
    // The name is checked before the grant, so an unknown shell command is reported as not found
    // even to a page that has no grants.
    if (!is_shell_command(request.command)) return request.respond(refuse(not_found_text(request.command)));
    if (!is_granted(grants_, request.command, source))
      return request.respond(refuse(not_allowed_text(request.command)));
    return run_shell_command(request);
  }
  // Pages of a foreign origin reach none of the application's commands.
  if (!source.own_origin) return request.respond(refuse(not_allowed_text(request.command)));
  // A handler that returns false has not taken the command and must not have answered it, because
  // the refusal is sent here. One that returns true is responsible for the answer.
  if (!app_ || !app_(request)) request.respond(refuse(not_found_text(request.command)));
}

void Router::route_message(const CallSource& source, std::string_view message, Responder respond) {
  auto call = read_page_message(message);
  if (!call) return respond(refuse("invalid call message: " + call.error()));
  // `respond` is moved only here, after the error path above has had its chance to use it.
  route(source, InvokeRequest{std::move(call->command), std::move(call->payload), std::move(respond)});
}

namespace {

// The object of named arguments of a shell command, or a refusal text.
std::expected<json::Value, std::string> shell_args(const InvokeRequest& request) {
  // Shell commands take named arguments only, so a call that carries raw bytes is refused before
  // any parsing.
  const auto* payload = std::get_if<JsonPayload>(&request.payload);
  if (payload == nullptr) return std::unexpected("invalid args for command `" + request.command + "`: bytes payload");
  auto doc = json::parse(payload->text);
  if (!doc) return std::unexpected("invalid args for command `" + request.command + "`: " + doc.error().text());
  return std::move(*doc);
}

std::string arg_error(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string missing_key(std::string_view key, std::string_view command) {
  return arg_error(key, command, "command " + std::string(command) + " missing required key " + std::string(key));
}

}  // namespace

// Expects route to have checked the name and the grant already. Arguments are tested one after the
// other, and the first bad one is answered with a text that names its key.
void Router::run_shell_command(InvokeRequest& request) {
  auto args = shell_args(request);
  if (!args) return request.respond(refuse(args.error()));
  const std::string& cmd = request.command;

  if (cmd == kEventListen) {
    const json::Value* event = args->find("event");
    if (event == nullptr) return request.respond(refuse(missing_key("event", cmd)));
    auto name = json::get_string(*event);
    if (!name) return request.respond(refuse(arg_error("event", cmd, name.error().message)));
    const json::Value* handler = args->find("handler");
    if (handler == nullptr) return request.respond(refuse(missing_key("handler", cmd)));
    auto number = json::get_u64(*handler);
    if (!number) return request.respond(refuse(arg_error("handler", cmd, number.error().message)));
    // `handler` is the number the page chose for its callback; the id that listen returns is the
    // answer, sent as a bare JSON number such as 7.
    std::uint64_t id = events_.listen(std::move(*name), *number);
    return request.respond(resolve(std::to_string(id)));
  }

  if (cmd == kProcessExit) {
    int code = 0;
    // A missing or null code means 0.
    if (const json::Value* v = args->find("code"); v != nullptr && !v->is_null()) {
      auto n = json::get_i64(*v);
      // The value is read as 64 bits and checked before the cast, so 2147483648 is refused where
      // int has 32 bits and does not wrap to a negative code.
      if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
        return request.respond(refuse(arg_error("code", cmd, n ? "invalid value: expected i32" : n.error().message)));
      code = static_cast<int>(*n);
    }
    // The process ends; the call is not answered.
    return process_.exit_process(code);
  }

  // A granted command this shell does not carry out.
  request.respond(refuse(not_allowed_text(cmd)));
}

}  // namespace varnel::app::shell
