#pragma once
// The bytes of one download on their way from the network to the part file. The body reader
// fills a ring one read (up to 64 KiB, a "piece") at a time; a hashing thread feeds each piece to
// the running SHA-256 and notes the digest text at its end; the downloading thread writes the
// pieces to the part file, in runs as long as the ring holds, and then settles them one by one
// (progress, checkpoint). The three overlap, so the slowest of them sets the pace. A piece's room
// is reused only once it is settled, that is written and hashed, so memory stays bounded
// whatever the file's size and a checkpoint never claims bytes that are not in the part file and
// in the digest.
//
// Each side holds its end: the reader ends the body (finish or fail), the downloading thread
// closes the ring when it is done with it, which ends the reader at its next reserve or commit
// and the hashing loop at its next piece.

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

  // `ring_bytes` (at least kPieceBytes) of room for at most `max_pieces` pieces in flight;
  // `running` holds the digest of the bytes before the body (a resumed prefix, or nothing).
  BodyRing(std::size_t ring_bytes, std::size_t max_pieces, Sha256 running);
  BodyRing(const BodyRing&) = delete;
  BodyRing& operator=(const BodyRing&) = delete;

  // Reader. Waits for room for one piece and gives it (kPieceBytes long); empty once closed.
  std::span<std::byte> reserve();
  // The first n (1 to kPieceBytes) bytes of the room given last become the next piece; false
  // once closed.
  bool commit(std::size_t n);
  // The end of the body; or a read failure, which ends it too.
  void finish();
  void fail(std::string text);

  // Hashing thread: hashes every piece in order until the body is over and all are hashed, or
  // the ring is closed.
  void hash_loop();

  // Downloading thread.
  enum class Wait { work, timeout, ended };
  // Waits at most `limit` for pieces to write or to settle; `ended` once the body is over and
  // every piece is settled.
  Wait wait(std::chrono::nanoseconds limit);
  // The next pieces not yet written, as one contiguous run of the ring (empty when there are
  // none); `pieces` tells how many pieces it holds, to hand to written() once it is in the file.
  std::span<const std::byte> unwritten(std::size_t& pieces);
  void written(std::size_t pieces);
  // The next piece that is written and hashed: its size and the digest text over everything up
  // to its end. Its room is free again from here on.
  struct Settled {
    std::size_t size = 0;
    std::string running_sha256;
  };
  std::optional<Settled> settle();
  // The read failure that ended the body, if one did.
  std::optional<std::string> failure();
  void close();

 private:
  struct Piece {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::string running_sha256;
  };
  Piece& piece(std::uint64_t n) { return pieces_[n % pieces_.size()]; }
  bool room(std::size_t& at);

  std::mutex mu_;
  std::condition_variable reader_cv_;
  std::condition_variable hasher_cv_;
  std::condition_variable downloader_cv_;
  std::span<std::byte> bytes_;  // over storage_, left uninitialised: reads overwrite it
  std::unique_ptr<std::byte[]> storage_;
  std::vector<Piece> pieces_;
  Sha256 running_;  // hashing thread only
  // Pieces counted from the start of the body: committed >= hashed, written >= settled.
  std::uint64_t committed_ = 0;
  std::uint64_t hashed_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t settled_ = 0;
  std::size_t head_ = 0;      // where the piece after the last committed one may start
  std::size_t reserved_ = 0;  // offset of the room given by reserve()
  bool ended_ = false;
  std::optional<std::string> failure_;
  bool closed_ = false;
};

}  // namespace varnel
