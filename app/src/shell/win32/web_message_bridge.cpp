/*
 * Carries calls from the page to the router and brings replies and event scripts back through the
 * window thread's queue. The page number is read when a message arrives or a script is handed in,
 * and travels with the queued task. The task compares it once more just before delivery, so work
 * meant for a replaced document is discarded.
 */
#include "shell/win32/web_message_bridge.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "json/read.hpp"
#include "json/record.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/page_message.hpp"
#include "shell/win32/boundary_fault.hpp"

namespace varnel::app::win32 {
namespace {

// The call number of a message that is otherwise unreadable, so its caller still gets an answer.
std::optional<std::uint64_t> call_number(const std::string& text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* id = doc->find("id");
  if (id == nullptr) return std::nullopt;
  auto n = json::get_u64(*id);
  return n ? std::optional<std::uint64_t>(*n) : std::nullopt;
}

}  // namespace

void WebMessageBridge::on_message(const std::string& text) {
  const std::uint64_t page = page_number_.load();
  auto call = shell::read_page_message(text);
  if (!call || !call->id) {
    // Without a number there is nobody to answer.
    if (auto id = call_number(text)) {
      answer(page, *id, shell::refuse("invalid call message: " + (call ? std::string("missing field `id`") : call.error())));
    }
    return;
  }
  std::uint64_t id = *call->id;
  // Until connect() has run there is no router, so the call is refused as an unknown command
  // instead of being left open.
  if (!router_) return answer(page, id, shell::refuse(shell::not_found_text(call->command)));
  // Shared by the copies of the responder, so the first reply wins on whichever thread it comes.
  // If a command replies and then throws, the refusal sent from the catch block is ignored.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  shell::Responder respond = [this, page, id, answered](shell::Reply reply) {
    if (!answered->exchange(true)) answer(page, id, reply);
  };
  // Copied before the call is moved from, because the catch block still needs the name.
  std::string command = call->command;
  try {
    router_->route(source_, shell::InvokeRequest{std::move(call->command), std::move(call->payload), respond});
  } catch (...) {
    std::string what = report_fault("call " + command, std::current_exception());
    respond(shell::refuse("command " + command + " ended without a result: " + what));
  }
}

void WebMessageBridge::answer(std::uint64_t page, std::uint64_t id, const shell::Reply& reply) {
  // The reply is turned into its message here, since the reference may no longer be valid when the
  // task runs.
  queue_.post([this, page, message = shell::settle_message(id, reply)] {
    if (page == page_number_.load()) page_.post_json(message);
  });
}

void WebMessageBridge::run_script(std::string script) {
  queue_.post([this, page = page_number_.load(), script = std::move(script)] {
    if (page == page_number_.load()) page_.run_script(script);
  });
}

}  // namespace varnel::app::win32
