/*
 * Two ends share two one-way buffers crosswise, so what one end appends the other consumes. Each
 * buffer has its own lock and condition variable, so the directions do not hold each other up.
 */
#pragma once
// An in-memory duplex byte channel for tests: two blocking ByteStream ends. A read waits for
// bytes and gives 0 once the other end has closed and everything was read; a write to an end
// whose peer has closed fails like a broken pipe.

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "helper_client/byte_stream.hpp"

namespace varnel::test {

class ChannelEnd;

struct ChannelBuffer {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::byte> data;
  // Bytes before pos have been read already; the unread ones run from pos to the end of data.
  std::size_t pos = 0;
  bool writer_closed = false;
  bool reader_closed = false;
};

class ChannelEnd final : public ByteStream {
 public:
  ChannelEnd(std::shared_ptr<ChannelBuffer> in, std::shared_ptr<ChannelBuffer> out)
      : in_(std::move(in)), out_(std::move(out)) {}
  ~ChannelEnd() override { close(); }

  os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
    std::unique_lock lock(in_->m);
    in_->cv.wait(lock, [&] { return in_->pos < in_->data.size() || in_->writer_closed || in_->reader_closed; });
    // Tested before any copying, so a locally closed end fails even if unread bytes remain.
    if (in_->reader_closed) return std::unexpected(os::custom_error("The handle is invalid."));
    const std::size_t n = std::min(buf.size(), in_->data.size() - in_->pos);
    std::copy_n(in_->data.begin() + static_cast<std::ptrdiff_t>(in_->pos), n, buf.begin());
    in_->pos += n;
    // Resetting once drained keeps consumed bytes from piling up.
    if (in_->pos == in_->data.size()) {
      in_->data.clear();
      in_->pos = 0;
    }
    return n;
  }

  os::IoResult<std::size_t> write(std::span<const std::byte> bytes) override {
    std::lock_guard lock(out_->m);
    if (out_->reader_closed || out_->writer_closed)
      return std::unexpected(os::IoError{232, "The pipe is being closed."});
    out_->data.insert(out_->data.end(), bytes.begin(), bytes.end());
    out_->cv.notify_all();
    return bytes.size();
  }

  void close() {
    // Locks one buffer at a time, so both ends can close at once without deadlock. Repeating it
    // only sets the same flags, which the destructor relies on after an explicit close.
    for (auto* b : {in_.get(), out_.get()}) {
      std::lock_guard lock(b->m);
      if (b == in_.get()) b->reader_closed = true;
      if (b == out_.get()) b->writer_closed = true;
      b->cv.notify_all();
    }
  }

 private:
  std::shared_ptr<ChannelBuffer> in_;
  std::shared_ptr<ChannelBuffer> out_;
};

struct Channel {
  std::unique_ptr<ChannelEnd> a;
  std::unique_ptr<ChannelEnd> b;
};

inline Channel make_channel() {
  auto ab = std::make_shared<ChannelBuffer>();
  auto ba = std::make_shared<ChannelBuffer>();
  // Shared ownership keeps both buffers alive for whichever end is destroyed last.
  return Channel{std::make_unique<ChannelEnd>(ba, ab), std::make_unique<ChannelEnd>(ab, ba)};
}

}  // namespace varnel::test
