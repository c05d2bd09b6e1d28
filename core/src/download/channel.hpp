#pragma once
// The bounded channel between a download's body reader and the downloading thread: pieces of
// the body or a read failure, at most `capacity` queued; a sender waits while it is full.
// Each side holds its end; releasing an end is what the other side sees as a closed channel.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "os/byte_buffer.hpp"

namespace varnel {

struct BodyPiece {
  os::ByteBuffer bytes;          // 1 to 65,536 bytes, exactly as read
  std::string running_sha256;    // digest text of the whole file up to the end of this piece
};
struct BodyReadFailure {
  std::string text;
};
using BodyMessage = std::variant<BodyPiece, BodyReadFailure>;

class BodyChannel {
 public:
  explicit BodyChannel(std::size_t capacity) : capacity_(capacity) {}

  // Waits for room; false when the receiving end is gone (the message is dropped).
  bool send(BodyMessage m);

  enum class Wait { message, timeout, closed };
  // Waits at most `limit` for the next message; `closed` once the queue is empty and the
  // sending end is gone.
  Wait receive(std::chrono::nanoseconds limit, BodyMessage& out);

  void close_sender();
  void close_receiver();

 private:
  std::mutex mu_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::deque<BodyMessage> queue_;
  std::size_t capacity_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

// The two ends; destroying one releases it.
class BodySender {
 public:
  explicit BodySender(std::shared_ptr<BodyChannel> c) : c_(std::move(c)) {}
  BodySender(BodySender&&) noexcept = default;
  BodySender& operator=(BodySender&&) = delete;
  ~BodySender() {
    if (c_) c_->close_sender();
  }
  bool send(BodyMessage m) { return c_->send(std::move(m)); }

 private:
  std::shared_ptr<BodyChannel> c_;
};

class BodyReceiver {
 public:
  explicit BodyReceiver(std::shared_ptr<BodyChannel> c) : c_(std::move(c)) {}
  BodyReceiver(BodyReceiver&&) noexcept = default;
  BodyReceiver& operator=(BodyReceiver&&) = delete;
  ~BodyReceiver() { release(); }
  BodyChannel::Wait receive(std::chrono::nanoseconds limit, BodyMessage& out) { return c_->receive(limit, out); }
  void release() {
    if (c_) c_->close_receiver();
    c_.reset();
  }

 private:
  std::shared_ptr<BodyChannel> c_;
};

}  // namespace varnel
