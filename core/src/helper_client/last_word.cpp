#include "helper_client/last_word.hpp"

#include <algorithm>

#include "helper_client/replies.hpp"

namespace varnel {

namespace {

// The stream as the frame reader sees it, cut short: a read that would wait past the deadline,
// or go past the byte budget, gives the end of the data instead.
class BoundedReader final : public ByteStream {
 public:
  BoundedReader(ByteStream& inner, const LastWordLimits& limits)
      : inner_(inner),
        clock_(limits.clock != nullptr ? *limits.clock : system_wait_clock()),
        deadline_(clock_.now() + limits.time),
        left_(limits.bytes) {}

  os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
    if (left_ == 0 || buf.empty()) return std::size_t{0};
    const auto now = clock_.now();
    if (now >= deadline_) return std::size_t{0};
    if (!inner_.wait_readable(std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now))) return std::size_t{0};
    auto n = inner_.read(buf.first(std::min(buf.size(), left_)));
    if (!n) return std::size_t{0};
    left_ -= std::min(*n, left_);
    return n;
  }
  os::IoResult<std::size_t> write(std::span<const std::byte>) override {
    return std::unexpected(os::custom_error("read only"));
  }

 private:
  ByteStream& inner_;
  WaitClock& clock_;
  WaitClock::time_point deadline_;
  std::size_t left_;
};

}  // namespace

std::optional<CoreError> read_last_word(ByteStream& stream, const LastWordLimits& limits) {
  BoundedReader bounded(stream, limits);
  for (;;) {
    auto message = read_control(bounded);
    if (!message) return std::nullopt;
    const auto* result = std::get_if<control::Result>(&*message);
    if (result == nullptr || result->status == "ok") continue;
    return check_reply(*message).error();
  }
}

}  // namespace varnel
