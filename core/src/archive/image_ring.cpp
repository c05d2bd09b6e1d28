/*
 * Passes an image from one reading thread to its consumers through a fixed set of buffers. Two
 * kinds of running totals under one mutex decide who may go on: pieces filled and, per consumer,
 * pieces finished. A consumer calls next, uses the bytes, then calls done; next without done gives
 * the same piece again.
 */
#include "archive/image_ring.hpp"

#include <algorithm>

namespace varnel::archive {

ImageRing::ImageRing(ImageArchive& image, std::size_t consumers, std::size_t buffer_bytes, std::size_t slots)
    : image_(image), slots_(std::max<std::size_t>(slots, 1)), taken_(std::max<std::size_t>(consumers, 1), 0) {
  for (auto& s : slots_) s.buf.resize(buffer_bytes);
  reader_ = std::thread([this] { produce(); });
}

ImageRing::~ImageRing() {
  stop();
  if (reader_.joinable()) reader_.join();
}

std::uint64_t ImageRing::slowest() const { return *std::min_element(taken_.begin(), taken_.end()); }

void ImageRing::produce() {
  for (;;) {
    Slot* slot = nullptr;
    {
      std::unique_lock lock(m_);
      // With 6 slots, 6 pieces produced and a slowest total of 0, the reader waits; once the
      // slowest reaches 1, it refills slot 6 % 6 = 0.
      cv_.wait(lock, [&] { return stopped_ || produced_ - slowest() < slots_.size(); });
      if (stopped_) return;
      slot = &slots_[produced_ % slots_.size()];
    }
    // The slot is free: no consumer looks at it until produced_ moves past it.
    auto n = image_.read(slot->buf);
    bool last = false;
    {
      std::lock_guard lock(m_);
      if (n) {
        slot->n = *n;
        slot->error.reset();
        last = *n == 0;
      } else {
        slot->n = 0;
        slot->error = std::move(n).error();
        last = true;
      }
      ++produced_;
    }
    cv_.notify_all();
    // Nothing follows an end or error piece, so a consumer that calls done on it would wait in
    // next until stop.
    if (last) return;
  }
}

RingPiece ImageRing::next(std::size_t consumer) {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return stopped_ || taken_[consumer] < produced_; });
  if (stopped_) return RingPiece{{}, nullptr, true};
  const Slot& slot = slots_[taken_[consumer] % slots_.size()];
  if (slot.error) return RingPiece{{}, &*slot.error, false};
  return RingPiece{std::span<const std::byte>(slot.buf.data(), slot.n), nullptr, false};
}

void ImageRing::done(std::size_t consumer) {
  {
    std::lock_guard lock(m_);
    ++taken_[consumer];
  }
  cv_.notify_all();
}

void ImageRing::stop() {
  {
    std::lock_guard lock(m_);
    stopped_ = true;
  }
  cv_.notify_all();
}

}  // namespace varnel::archive
