#pragma once
// The bytes of one download on their way from the network to the part file. The body reader
// fills a ring one read at a time (up to `read_bytes`, as much as the client has), and each read
// becomes pieces of at most 64 KiB; a hashing thread feeds the pieces to the running SHA-256 and
// notes the digest at the end of each; the downloading thread writes everything that has arrived
// to the part file in runs as long as the ring holds, and then settles the pieces one by one
// (progress, checkpoint). The three overlap, so the slowest of them sets the pace: each takes all
// the work that is ready in one step, and a side is woken only when the other has work for it
// (the reader once there is room for a whole read). A piece's room is reused only once it is
// settled, that is written and hashed, so memory stays bounded whatever the file's size and a
// checkpoint never claims bytes that are not in the part file and in the digest.
//
// Each side holds its end: the reader ends the body (finish or fail), the downloading thread
// closes the ring when it is done with it, which ends the reader at its next reserve or commit
// and the hashing loop at its next piece. Neither the reader's side nor the hashing loop
// allocates memory, so running short of it cannot end them halfway.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "digest/sha256.hpp"

namespace varnel {

class BodyRing {
 public:
  static constexpr std::size_t kPieceBytes = 65536;

  // `ring_bytes` of room for at most `max_pieces` pieces in flight; the reader is given up to
  // `read_bytes` at a time (no more than the ring and the pieces hold); `running` holds the
  // digest of the bytes before the body (a resumed prefix, or nothing).
  BodyRing(std::size_t ring_bytes, std::size_t max_pieces, std::size_t read_bytes, Sha256 running);
  BodyRing(const BodyRing&) = delete;
  BodyRing& operator=(const BodyRing&) = delete;

  // Reader. Waits for room for a whole read and gives it; empty once closed.
  std::span<std::byte> reserve();
  // The first n bytes (1 up to the room's size) of the room given last join the body, as
  // pieces of 64 KiB and a shorter last one; false once closed.
  bool commit(std::size_t n);
  // The end of the body; or a read failure, which ends it too. `fail_without_text` is for a
  // failure whose text could not be had: `text` must outlive the ring.
  void finish();
  void fail(std::string text);
  void fail_without_text(const char* text);

  // Hashing thread: hashes every piece in order until the body is over and all are hashed, or
  // the ring is closed. Never throws: a failure of its own ends the ring (wait() says `ended`
  // and failure() tells why).
  void hash_loop();

  // Downloading thread.
  enum class Wait { work, timeout, ended };
  // Waits at most `limit` for bytes to write or pieces to settle; `ended` once the body is over
  // and every piece is settled, or the hashing thread has failed.
  Wait wait(std::chrono::nanoseconds limit);
  // Every piece not yet written, as far as it lies in one contiguous run of the ring (empty when
  // there are none); `pieces` tells how many pieces it holds, to hand to written() once it is in
  // the file.
  std::span<const std::byte> unwritten(std::size_t& pieces);
  void written(std::size_t pieces);
  // A piece that is written and hashed: its size and the digest over everything up to its end.
  struct Settled {
    std::size_t size = 0;
    Sha256Digest running{};
  };
  // The next pieces that are written and hashed, in order, at most out.size() of them; their
  // room is free again from here on. Gives how many it put in `out`.
  std::size_t settle(std::span<Settled> out);
  // The failure that ended the body or the hashing, if one did.
  std::optional<std::string> failure();
  void close();

 private:
  struct Piece {
    std::size_t offset = 0;
    std::size_t size = 0;
    Sha256Digest running{};  // written by the hashing thread before it counts the piece hashed
  };
  Piece& piece(std::uint64_t n) { return pieces_[n % pieces_.size()]; }
  bool room(std::size_t& at) const;
  void end_hashing(std::unique_lock<std::mutex>& lk, const char* text);

  std::mutex mu_;
  std::condition_variable reader_cv_;
  std::condition_variable hasher_cv_;
  std::condition_variable downloader_cv_;
  std::span<std::byte> bytes_;  // over storage_, left uninitialised: reads overwrite it
  std::unique_ptr<std::byte[]> storage_;
  std::vector<Piece> pieces_;
  std::size_t read_bytes_ = kPieceBytes;  // the room one reserve() gives
  Sha256 running_;                        // hashing thread only
  // Pieces counted from the start of the body: committed >= hashed, written >= settled.
  std::uint64_t committed_ = 0;
  std::uint64_t hashed_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t settled_ = 0;
  std::size_t head_ = 0;      // where the piece after the last committed one may start
  std::size_t reserved_ = 0;  // offset of the room given by reserve()
  // Who sleeps on its condition right now: only they are woken.
  bool reader_waits_ = false;
  bool hasher_waits_ = false;
  bool downloader_waits_ = false;
  bool ended_ = false;
  std::optional<std::string> failure_;
  const char* failure_without_text_ = nullptr;
  const char* hash_failure_ = nullptr;
  bool closed_ = false;
};

}  // namespace varnel
