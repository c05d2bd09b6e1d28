#include "shell/win32/web_message_bridge.hpp"

#include <optional>
#include <utility>

#include "json/read.hpp"
#include "json/record.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/page_message.hpp"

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
  auto call = shell::read_page_message(text);
  if (!call || !call->id) {
    // Without a number there is nobody to answer.
    if (auto id = call_number(text)) {
      answer(*id, shell::refuse("invalid call message: " + (call ? std::string("missing field `id`") : call.error())));
    }
    return;
  }
  if (!router_) return answer(*call->id, shell::refuse(shell::not_found_text(call->command)));
  std::uint64_t id = *call->id;
  router_->route(source_, shell::InvokeRequest{std::move(call->command), std::move(call->payload),
                                               [this, id](shell::Reply reply) { answer(id, reply); }});
}

void WebMessageBridge::answer(std::uint64_t id, const shell::Reply& reply) {
  queue_.post([this, message = shell::settle_message(id, reply)] { page_.post_json(message); });
}

void WebMessageBridge::run_script(std::string script) {
  queue_.post([this, script = std::move(script)] { page_.run_script(script); });
}

}  // namespace varnel::app::win32
