/*
 * One mutex guards the queue and both end flags; each side sleeps on its own condition, woken by
 * the other's push, pop or close.
 */
#include "download/channel.hpp"

namespace varnel {

bool BodyChannel::send(BodyMessage m) {
  std::unique_lock lk(mu_);
  writable_.wait(lk, [&] { return receiver_gone_ || queue_.size() < capacity_; });
  if (receiver_gone_) return false;
  queue_.push_back(std::move(m));
  readable_.notify_one();
  return true;
}

BodyChannel::Wait BodyChannel::receive(std::chrono::nanoseconds limit, BodyMessage& out) {
  std::unique_lock lk(mu_);
  if (!readable_.wait_for(lk, limit, [&] { return !queue_.empty() || sender_gone_; })) return Wait::timeout;
  // Checked before the closed flag matters, so messages queued before the sender closed are still
  // delivered.
  if (queue_.empty()) return Wait::closed;
  out = std::move(queue_.front());
  queue_.pop_front();
  writable_.notify_one();
  return Wait::message;
}

void BodyChannel::close_sender() {
  std::lock_guard lk(mu_);
  sender_gone_ = true;
  readable_.notify_all();
}

void BodyChannel::close_receiver() {
  std::lock_guard lk(mu_);
  receiver_gone_ = true;
  // Frees undelivered messages now; a sender blocked on a full queue then wakes and returns false.
  queue_.clear();
  writable_.notify_all();
}

}  // namespace varnel
