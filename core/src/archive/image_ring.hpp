#pragma once
// Reading an image ahead of its users: one thread inflates the entry (and checks its CRC) into a
// small ring of buffers, and each consumer takes every piece in order, on its own thread. A
// buffer is refilled only once every consumer is done with it, so memory stays at the ring's
// few buffers whatever the image size. Each piece is what one read of the entry gave.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "archive/image_archive.hpp"
#include "os/io_error.hpp"

namespace varnel::archive {

inline constexpr std::size_t kRingSlots = 6;

// One piece of the image: its bytes, the end of the image (no bytes), the read failure that
// ended the reading, or `stopped` when a consumer gave up.
struct RingPiece {
  std::span<const std::byte> bytes;
  const os::IoError* error = nullptr;
  bool stopped = false;
  bool end() const { return bytes.empty() && error == nullptr && !stopped; }
};

class ImageRing {
 public:
  // Starts reading at once. `image` must outlive the ring.
  ImageRing(ImageArchive& image, std::size_t consumers, std::size_t buffer_bytes, std::size_t slots = kRingSlots);
  ImageRing(const ImageRing&) = delete;
  ImageRing& operator=(const ImageRing&) = delete;
  // Stops the reader and waits for it.
  ~ImageRing();

  // The consumer's next piece, waiting for it; its bytes stay valid until done(consumer).
  RingPiece next(std::size_t consumer);
  void done(std::size_t consumer);
  // Ends the reading early: the reader stops after its current read, and every consumer's
  // next() answers `stopped`.
  void stop();

 private:
  struct Slot {
    std::vector<std::byte> buf;
    std::size_t n = 0;
    std::optional<os::IoError> error;
  };
  void produce();
  std::uint64_t slowest() const;

  ImageArchive& image_;
  std::vector<Slot> slots_;
  std::vector<std::uint64_t> taken_;  // per consumer: pieces it is done with
  std::uint64_t produced_ = 0;
  bool stopped_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  std::thread reader_;
};

}  // namespace varnel::archive
