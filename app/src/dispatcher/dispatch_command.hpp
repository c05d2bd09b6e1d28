#pragma once
// The handler of the application's own commands. The shell hands it every call that is not one
// of its own; it finds the command in the table, takes the named arguments, runs the body on the
// calling thread (sync) or as a task on the runtime (async), and answers the call exactly once.

#include <expected>
#include <string>
#include <string_view>

#include "commands/command_spec.hpp"
#include "shell/invoke.hpp"

namespace varnel::app {

// False when `request.command` is not a command of the table (byte-for-byte); the request is then
// left untouched for the shell to refuse. True otherwise: the request is answered, at once for a
// synchronous command, when its task ends for an asynchronous one. `ctx` must outlive every task
// (the program's context lives for the whole process).
bool dispatch_command(CommandContext& ctx, shell::InvokeRequest& request);

// The arguments of `spec` taken from a payload, in table order, or the refusal text.
std::expected<CommandArgs, std::string> take_args(const CommandSpec& spec, const shell::Payload& payload);

// Runs a body and encodes its answer; a body that throws still answers: an asynchronous command
// with its fixed error code (fault_code) and the failure's text as "detail", a write also ending
// the write in the wizard as failed.
shell::Reply run_body(const CommandSpec& spec, CommandContext& ctx, const CommandArgs& args);

// The code an asynchronous command answers with when its task ends without a result:
// RK-DL-IO, RK-WRITE-IO, RK-UPD-MANIFEST, RK-UPD-INSTALL; empty for the others.
std::string_view fault_code(std::string_view command);

}  // namespace varnel::app
