#pragma once
// A tap on a generated body (Route::generate) for tests that act on a transfer while it is under
// way: each block leaves the server only once the test has let the body through that far, or has
// opened the tap. A transfer held short of its end cannot end before the test is done with it,
// however slowly the test itself gets to run.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace varnel::testing {

class BodyTap {
 public:
  using Generate = std::function<void(std::uint64_t offset, char* out, std::size_t n)>;

  BodyTap() = default;
  BodyTap(const BodyTap&) = delete;
  BodyTap& operator=(const BodyTap&) = delete;
  // A test that is done (or has failed) lets every held transfer go, so the server can stop.
  ~BodyTap() { open(); }

  // `inner`'s bytes, each block handed out only once the tap lets through its last byte.
  Generate wrap(Generate inner) const {
    return [state = state_, inner = std::move(inner)](std::uint64_t offset, char* out, std::size_t n) {
      {
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return state->open || offset + n <= state->through; });
      }
      inner(offset, out, n);
    };
  }
  // The body's first `end` bytes may go (a smaller number than before changes nothing).
  void let_through(std::uint64_t end) {
    std::lock_guard lock(state_->mutex);
    if (end > state_->through) state_->through = end;
    state_->changed.notify_all();
  }
  // Every byte may go, now and in every later request.
  void open() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t through = 0;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace varnel::testing
