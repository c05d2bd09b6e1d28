#include "download/body_ring.hpp"

#include <algorithm>

namespace varnel {

BodyRing::BodyRing(std::size_t ring_bytes, std::size_t max_pieces, Sha256 running)
    : pieces_(std::max<std::size_t>(max_pieces, 1)), running_(std::move(running)) {
  const std::size_t size = std::max(ring_bytes, kPieceBytes);
  storage_ = std::make_unique_for_overwrite<std::byte[]>(size);
  bytes_ = std::span<std::byte>(storage_.get(), size);
}

// Room for a whole piece that overlaps no piece in flight. The pieces in flight lie in ring
// order from the oldest unsettled one to head_, wrapping at most once; a piece never straddles
// the ring's end (the tail that is too short for one is left unused).
bool BodyRing::room(std::size_t& at) {
  if (committed_ == settled_) {
    at = 0;
    return true;
  }
  if (committed_ - settled_ == pieces_.size()) return false;
  const std::size_t tail = piece(settled_).offset;
  const bool wrapped = piece(committed_ - 1).offset < tail;
  if (!wrapped) {  // in flight: [tail, head_)
    if (bytes_.size() - head_ >= kPieceBytes) {
      at = head_;
      return true;
    }
    if (tail >= kPieceBytes) {
      at = 0;
      return true;
    }
    return false;
  }
  // In flight: [tail, end) and [0, head_).
  if (tail - head_ >= kPieceBytes) {
    at = head_;
    return true;
  }
  return false;
}

std::span<std::byte> BodyRing::reserve() {
  std::unique_lock lk(mu_);
  std::size_t at = 0;
  reader_cv_.wait(lk, [&] { return closed_ || room(at); });
  if (closed_) return {};
  reserved_ = at;
  return bytes_.subspan(at, kPieceBytes);
}

bool BodyRing::commit(std::size_t n) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  Piece& p = piece(committed_);
  p.offset = reserved_;
  p.size = n;
  p.running_sha256.clear();
  head_ = reserved_ + n;
  ++committed_;
  hasher_cv_.notify_one();
  downloader_cv_.notify_one();
  return true;
}

void BodyRing::finish() {
  std::lock_guard lk(mu_);
  ended_ = true;
  hasher_cv_.notify_one();
  downloader_cv_.notify_one();
}

void BodyRing::fail(std::string text) {
  std::lock_guard lk(mu_);
  if (!ended_) failure_ = std::move(text);
  ended_ = true;
  hasher_cv_.notify_one();
  downloader_cv_.notify_one();
}

void BodyRing::hash_loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    hasher_cv_.wait(lk, [&] { return closed_ || hashed_ < committed_ || ended_; });
    if (closed_ || hashed_ == committed_) return;  // closed, or the body is over and all is hashed
    // The piece stays where it is until it is settled, which waits for this hash.
    Piece& p = piece(hashed_);
    const auto data = std::span<const std::byte>(bytes_).subspan(p.offset, p.size);
    lk.unlock();
    running_.update(data);
    std::string digest = running_digest_hex(running_);
    lk.lock();
    p.running_sha256 = std::move(digest);
    ++hashed_;
    downloader_cv_.notify_one();
  }
}

BodyRing::Wait BodyRing::wait(std::chrono::nanoseconds limit) {
  std::unique_lock lk(mu_);
  auto ready = [&] {
    return written_ < committed_ || settled_ < std::min(hashed_, written_) || (ended_ && settled_ == committed_);
  };
  if (!downloader_cv_.wait_for(lk, limit, ready)) return Wait::timeout;
  if (written_ < committed_ || settled_ < std::min(hashed_, written_)) return Wait::work;
  return Wait::ended;
}

std::span<const std::byte> BodyRing::unwritten(std::size_t& pieces) {
  std::lock_guard lk(mu_);
  pieces = 0;
  if (written_ == committed_) return {};
  const std::size_t start = piece(written_).offset;
  std::size_t end = start;
  for (std::uint64_t n = written_; n < committed_ && piece(n).offset == end; ++n) {
    end += piece(n).size;
    ++pieces;
  }
  return std::span<const std::byte>(bytes_).subspan(start, end - start);
}

void BodyRing::written(std::size_t pieces) {
  std::lock_guard lk(mu_);
  written_ += pieces;
}

std::optional<BodyRing::Settled> BodyRing::settle() {
  std::lock_guard lk(mu_);
  if (settled_ >= std::min(hashed_, written_)) return std::nullopt;
  Piece& p = piece(settled_);
  Settled s{p.size, std::move(p.running_sha256)};
  ++settled_;
  reader_cv_.notify_one();
  return s;
}

std::optional<std::string> BodyRing::failure() {
  std::lock_guard lk(mu_);
  return failure_;
}

void BodyRing::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  reader_cv_.notify_all();
  hasher_cv_.notify_all();
}

}  // namespace varnel
