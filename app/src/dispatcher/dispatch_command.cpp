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

shell::Reply run_body(const CommandSpec& spec, CommandContext& ctx, const CommandArgs& args) {
  std::exception_ptr failure;
  try {
    return answer_of(spec.body(ctx, args));
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string what = failure_text(failure);
  // The write body ends its own write when its task fails or throws; a body that throws before
  // it has begun a write must leave another call's running write alone, so nothing is touched here.
  std::string_view code = fault_code(spec.name);
  if (!code.empty()) return shell::reject(CoreError::detail(code, what).to_json());
  return shell::refuse("command " + std::string(spec.name) + " ended without a result: " + what);
}

namespace {

void answer(shell::Responder& respond, shell::Reply reply) {
  try {
    respond(std::move(reply));
  } catch (...) {
    // The page is gone or the backend refused the answer: nothing is left to tell.
  }
}

void run_request(const CommandSpec& spec, CommandContext& ctx, shell::InvokeRequest& request) {
  auto args = take_args(spec, request.payload);
  if (!args) return answer(request.respond, shell::refuse(args.error()));
  answer(request.respond, run_body(spec, ctx, *args));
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
    ctx.runtime.spawn([spec, context, owned] {
      try {
        run_request(*spec, *context, *owned);
      } catch (...) {
        // Taking the arguments failed without a value (out of memory): still answer once.
        answer(owned->respond, shell::reject(CoreError::detail(fault_code(spec->name), "task failed").to_json()));
      }
    });
  } catch (...) {
    // The task could not be started: the call is answered here, and the reason logged.
    std::string what;
    try {
      what = failure_text(std::current_exception());
      log_event("app", "command.start_failed", {{"command", spec->name}, {"detail", what}});
    } catch (...) {
    }
    shell::Responder& respond = owned ? owned->respond : request.respond;
    answer(respond, shell::reject(CoreError::detail(fault_code(spec->name), "task not started: " + what).to_json()));
  }
  return true;
}

}  // namespace varnel::app
