#pragma once
// Event subscriptions of the page and the emission of events to it. The page subscribes through
// the granted listen command; every emission of that event name then reaches each subscription's
// handler once as {event, id, payload}. This is the application handle the background tasks use.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app_handle.hpp"
#include "shell/page_channel.hpp"

namespace varnel::app::shell {

class EventHub final : public AppHandle {
 public:
  explicit EventHub(PageChannel& page) : page_(page) {}

  // Registers the page's handler (its callback number in the bridge) for `event`; gives the
  // subscription's id.
  std::uint64_t listen(std::string event, std::uint64_t handler);
  // Forgets every subscription (the page was reloaded or left).
  void clear();

  // From any thread: one script per subscription of `event`, in order of emission.
  void emit(std::string_view event, std::string payload_json) override;

 private:
  struct Subscription {
    std::string event;
    std::uint64_t id;
    std::uint64_t handler;
  };
  PageChannel& page_;
  std::mutex mutex_;  // held while scripts are handed to the page, so emissions keep their order
  std::vector<Subscription> subs_;
  std::uint64_t next_id_ = 1;
};

// {"event":<name>,"id":<id>,"payload":<payload>}
std::string event_wrapper(std::string_view event, std::uint64_t id, std::string_view payload_json);

}  // namespace varnel::app::shell
