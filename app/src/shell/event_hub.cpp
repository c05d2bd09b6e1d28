/*
 * Keeps the page's subscriptions and turns each emission into one script per matching
 * subscription, in the order they were made. One mutex guards the list and the sending.
 */
#include "shell/event_hub.hpp"

#include "json/write.hpp"
#include "shell/bridge_scripts.hpp"

namespace varnel::app::shell {

std::string event_wrapper(std::string_view event, std::uint64_t id, std::string_view payload_json) {
  std::string out = "{\"event\":";
  json::write_string(out, event);
  out += ",\"id\":";
  out += std::to_string(id);
  out += ",\"payload\":";
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += '}';
  return out;
}

std::uint64_t EventHub::listen(std::string event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  subs_.push_back({std::move(event), id, handler});
  return id;
}

// The id counter is not reset, so ids from before a reload are not given out again.
void EventHub::clear() {
  std::lock_guard lock(mutex_);
  subs_.clear();
}

void EventHub::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  for (const auto& s : subs_) {
    if (s.event != event) continue;
    // Runs under the lock, so run_script must not call back into this hub on the same thread.
    page_.run_script(event_delivery_script(s.handler, event_wrapper(event, s.id, payload_json)));
  }
}

}  // namespace varnel::app::shell
