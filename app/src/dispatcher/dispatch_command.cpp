#include "dispatcher/dispatch_command.hpp"

#include <exception>
#include <memory>

#include "error/failure_text.hpp"
#include "log/log.hpp"

namespace varnel::app {

std::string_view fault_code(std::string_view command) {
  if (command == "download_and_verify") return "RK-DL-IO";
  if (command == "write_execute") return "RK-WRITE-IO";
  if (command == "update_check") return "RK-UPD-MANIFEST";
  if (command == "update_install") return "RK-UPD-INSTALL";
  return {};
}

namespace {

shell::Reply answer_of(const CommandAnswer& a) {
  if (a) return shell::resolve(a->empty() ? std::string("null") : *a);
  return shell::reject(a.error().to_json());
}

}  // namespace

// The answer of a body that ended without a result.
shell::Reply failure_reply(const CommandSpec& spec, std::string_view what) {
  // The write body ends its own write when its task fails or throws; a body that throws before
  // it has begun a write must leave another call's running write alone, so nothing is touched here.
  std::string_view code = fault_code(spec.name);
  if (!code.empty()) return shell::reject(CoreError::detail(code, std::string(what)).to_json());
  return shell::refuse("command " + std::string(spec.name) + " ended without a result: " + std::string(what));
}

shell::Reply run_body(const CommandSpec& spec, CommandContext& ctx, const CommandArgs& args) {
  std::exception_ptr failure;
  try {
    return answer_of(spec.body(ctx, args));
  } catch (...) {
    failure = std::current_exception();
  }
  return failure_reply(spec, failure_text(failure));
}

namespace {

void log_fault(std::string_view event, std::string_view command, std::exception_ptr failure) noexcept {
  try {
    log_event("app", event, {{"command", command}, {"detail", failure_text(failure)}});
  } catch (...) {
    // Not even the line could be made (out of memory).
  }
}

// Hands the answer over; a responder that fails (the page is gone, or its backend could not take
// the answer) is logged.
void answer(const CommandSpec& spec, shell::Responder& respond, shell::Reply reply) noexcept {
  try {
    respond(std::move(reply));
  } catch (...) {
    log_fault("command.answer_failed", spec.name, std::current_exception());
  }
}

// Answers a call whose handling failed (`failure`) with its command's failure; when not even that
// answer can be made (out of memory), the failure is logged and the call left to its backend,
// which answers a call it is given back unanswered.
void answer_failure(const CommandSpec& spec, shell::Responder& respond, const std::string& prefix,
                    std::exception_ptr failure) noexcept {
  shell::Reply reply;
  try {
    reply = failure_reply(spec, prefix + failure_text(failure));
  } catch (...) {
    log_fault("command.unanswered", spec.name, failure);
    return;
  }
  answer(spec, respond, std::move(reply));
}

void run_request(const CommandSpec& spec, CommandContext& ctx, shell::InvokeRequest& request) noexcept {
  try {
    auto args = take_args(spec, request.payload);
    if (!args) return answer(spec, request.respond, shell::refuse(args.error()));
    answer(spec, request.respond, run_body(spec, ctx, *args));
  } catch (...) {
    // Taking the arguments or encoding the answer failed (out of memory): still answer once.
    answer_failure(spec, request.respond, "", std::current_exception());
  }
}

}  // namespace

bool dispatch_command(CommandContext& ctx, shell::InvokeRequest& request) {
  const CommandSpec* spec = find_command(request.command);
  if (spec == nullptr) return false;
  if (spec->runs == Runs::sync) {
    run_request(*spec, ctx, request);
    return true;
  }
  // The task owns the whole request; nothing waits for it or cancels it.
  std::shared_ptr<shell::InvokeRequest> owned;
  try {
    owned = std::make_shared<shell::InvokeRequest>(std::move(request));
    CommandContext* context = &ctx;
    ctx.runtime.spawn([spec, context, owned] { run_request(*spec, *context, *owned); });
  } catch (...) {
    // The task could not be started: the call is answered here, and the reason logged.
    const std::exception_ptr failure = std::current_exception();
    log_fault("command.start_failed", spec->name, failure);
    answer_failure(*spec, owned ? owned->respond : request.respond, "task not started: ", failure);
  }
  return true;
}

}  // namespace varnel::app
