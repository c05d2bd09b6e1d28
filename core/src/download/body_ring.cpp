#include "download/body_ring.hpp"

#include <algorithm>
#include <new>

namespace varnel {

namespace {

std::size_t pieces_in(std::size_t bytes) { return (bytes + BodyRing::kPieceBytes - 1) / BodyRing::kPieceBytes; }

}  // namespace

BodyRing::BodyRing(std::size_t ring_bytes, std::size_t max_pieces, std::size_t read_bytes, Sha256 running)
    : pieces_(std::max<std::size_t>(max_pieces, 1)), running_(std::move(running)) {
  const std::size_t size = std::max(ring_bytes, kPieceBytes);
  storage_ = std::make_unique_for_overwrite<std::byte[]>(size);
  bytes_ = std::span<std::byte>(storage_.get(), size);
  read_bytes_ = std::clamp<std::size_t>(read_bytes, 1, std::min(size, pieces_.size() * kPieceBytes));
}

// Room for a whole read that overlaps nothing in flight, and piece slots for it. The bytes in
// flight lie in ring order from the oldest unsettled piece to head_, wrapping at most once; a
// read never straddles the ring's end (a tail too short for one is left unused).
bool BodyRing::room(std::size_t& at) const {
  if (committed_ == settled_) {
    at = 0;
    return true;
  }
  if (committed_ - settled_ + pieces_in(read_bytes_) > pieces_.size()) return false;
  const std::size_t tail = pieces_[settled_ % pieces_.size()].offset;
  const bool wrapped = pieces_[(committed_ - 1) % pieces_.size()].offset < tail;
  if (!wrapped) {  // in flight: [tail, head_)
    if (bytes_.size() - head_ >= read_bytes_) {
      at = head_;
      return true;
    }
    if (tail >= read_bytes_) {
      at = 0;
      return true;
    }
    return false;
  }
  // In flight: [tail, end) and [0, head_).
  if (tail - head_ >= read_bytes_) {
    at = head_;
    return true;
  }
  return false;
}

std::span<std::byte> BodyRing::reserve() {
  std::unique_lock lk(mu_);
  std::size_t at = 0;
  while (!closed_ && !room(at)) {
    reader_waits_ = true;
    reader_cv_.wait(lk);
    reader_waits_ = false;
  }
  if (closed_) return {};
  reserved_ = at;
  return bytes_.subspan(at, read_bytes_);
}

bool BodyRing::commit(std::size_t n) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  n = std::min(n, read_bytes_);
  if (n == 0) return true;
  for (std::size_t done = 0; done < n; done += kPieceBytes) {
    Piece& p = piece(committed_);
    p.offset = reserved_ + done;
    p.size = std::min(kPieceBytes, n - done);
    ++committed_;
  }
  head_ = reserved_ + n;
  if (hasher_waits_) hasher_cv_.notify_one();
  if (downloader_waits_) downloader_cv_.notify_one();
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

void BodyRing::fail_without_text(const char* text) {
  std::lock_guard lk(mu_);
  if (!ended_) failure_without_text_ = text;
  ended_ = true;
  hasher_cv_.notify_one();
  downloader_cv_.notify_one();
}

void BodyRing::hash_loop() {
  // Wakes the downloading thread once a read's worth of pieces can be settled, or when this
  // thread has caught up: not at every piece.
  const std::uint64_t wake_after = pieces_in(read_bytes_);
  std::unique_lock lk(mu_, std::defer_lock);
  try {
    lk.lock();
    for (;;) {
      if (closed_) return;
      if (hashed_ == committed_) {
        if (ended_) return;  // the body is over and all is hashed
        hasher_waits_ = true;
        hasher_cv_.wait(lk);
        hasher_waits_ = false;
        continue;
      }
      // Everything committed so far; each piece stays where it is until it is settled, which
      // waits for this hash.
      const std::uint64_t last = committed_;
      while (hashed_ < last && !closed_) {
        Piece& p = piece(hashed_);
        lk.unlock();
        running_.update(std::span<const std::byte>(bytes_).subspan(p.offset, p.size));
        p.running = running_.digest();
        lk.lock();
        ++hashed_;
        if (downloader_waits_ && (hashed_ == last || std::min(hashed_, written_) - settled_ >= wake_after)) {
          downloader_cv_.notify_one();
        }
      }
    }
  } catch (const std::bad_alloc&) {
    end_hashing(lk, "out of memory");
  } catch (...) {
    end_hashing(lk, "the digest could not be computed");
  }
}

void BodyRing::end_hashing(std::unique_lock<std::mutex>& lk, const char* text) {
  if (!lk.owns_lock()) lk.lock();
  hash_failure_ = text;
  downloader_cv_.notify_one();
}

BodyRing::Wait BodyRing::wait(std::chrono::nanoseconds limit) {
  std::unique_lock lk(mu_);
  auto work = [&] { return written_ < committed_ || settled_ < std::min(hashed_, written_); };
  auto ready = [&] { return hash_failure_ != nullptr || work() || (ended_ && settled_ == committed_); };
  downloader_waits_ = true;
  const bool woken = downloader_cv_.wait_for(lk, limit, ready);
  downloader_waits_ = false;
  if (!woken) return Wait::timeout;
  if (hash_failure_ == nullptr && work()) return Wait::work;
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

std::size_t BodyRing::settle(std::span<Settled> out) {
  std::lock_guard lk(mu_);
  const std::uint64_t ready = std::min(hashed_, written_);
  std::size_t n = 0;
  while (settled_ < ready && n < out.size()) {
    const Piece& p = piece(settled_);
    out[n++] = Settled{p.size, p.running};
    ++settled_;
  }
  std::size_t at = 0;
  if (n > 0 && reader_waits_ && room(at)) reader_cv_.notify_one();
  return n;
}

std::optional<std::string> BodyRing::failure() {
  std::lock_guard lk(mu_);
  if (hash_failure_ != nullptr) return std::string(hash_failure_);
  if (failure_) return failure_;
  if (failure_without_text_ != nullptr) return std::string(failure_without_text_);
  return std::nullopt;
}

void BodyRing::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  reader_cv_.notify_all();
  hasher_cv_.notify_all();
}

}  // namespace varnel
