#pragma once
// In-memory stand-ins for the pipe and the write target.

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "helper_client/byte_stream.hpp"
#include "helper_client/control.hpp"
#include "helper_client/frame.hpp"
#include "target/write_target.hpp"

namespace varnel::helper::testing {

// Collects whatever is written to it; used to build input frames and to read the replies.
class SinkStream : public ByteStream {
 public:
  os::IoResult<std::size_t> read(std::span<std::byte>) override { return std::size_t{0}; }
  os::IoResult<std::size_t> write(std::span<const std::byte> d) override {
    bytes.insert(bytes.end(), d.begin(), d.end());
    return d.size();
  }
  std::vector<std::byte> bytes;
};

// The application's side of a transfer as a script: frames queued up front (data frames of
// zeros are kept as a count, so large images cost no memory), replies collected.
class ScriptedPipe : public ByteStream {
 public:
  void control(const Control& c) {
    SinkStream s;
    (void)write_control(s, c);
    chunks_.push_back({std::move(s.bytes), 0});
  }
  void data(std::span<const std::byte> payload) {
    SinkStream s;
    (void)write_frame(s, kFrameData, payload);
    chunks_.push_back({std::move(s.bytes), 0});
  }
  void data(const std::string& text) { data(std::as_bytes(std::span<const char>(text.data(), text.size()))); }
  // A data frame of n zero bytes.
  void zeros(std::uint32_t n) {
    std::vector<std::byte> head(5);
    head[0] = std::byte{kFrameData};
    for (int i = 0; i < 4; ++i) head[1 + i] = std::byte(static_cast<std::uint8_t>(n >> (8 * i)));
    chunks_.push_back({std::move(head), 0});
    chunks_.push_back({{}, n});
  }
  void raw_frame(std::uint8_t kind, const std::string& payload) {
    SinkStream s;
    (void)write_frame(s, kind, std::as_bytes(std::span<const char>(payload.data(), payload.size())));
    chunks_.push_back({std::move(s.bytes), 0});
  }

  os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
    while (!chunks_.empty()) {
      auto& c = chunks_.front();
      if (c.zero_count > 0) {
        std::size_t n = buf.size() < c.zero_count ? buf.size() : c.zero_count;
        std::memset(buf.data(), 0, n);
        c.zero_count -= n;
        if (c.zero_count == 0) chunks_.pop_front();
        return n;
      }
      if (pos_ < c.bytes.size()) {
        std::size_t n = std::min(buf.size(), c.bytes.size() - pos_);
        std::memcpy(buf.data(), c.bytes.data() + pos_, n);
        pos_ += n;
        if (pos_ == c.bytes.size()) {
          chunks_.pop_front();
          pos_ = 0;
        }
        return n;
      }
      chunks_.pop_front();
      pos_ = 0;
    }
    return std::size_t{0};
  }
  os::IoResult<std::size_t> write(std::span<const std::byte> d) override { return sent_.write(d); }

  // Every message the helper sent, decoded.
  std::vector<Control> replies() {
    std::vector<Control> out;
    SinkStream copy = sent_;
    struct Reader : ByteStream {
      std::vector<std::byte>& b;
      std::size_t p = 0;
      explicit Reader(std::vector<std::byte>& bytes) : b(bytes) {}
      os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
        std::size_t n = std::min(buf.size(), b.size() - p);
        std::memcpy(buf.data(), b.data() + p, n);
        p += n;
        return n;
      }
      os::IoResult<std::size_t> write(std::span<const std::byte> d) override { return d.size(); }
    } reader(copy.bytes);
    while (reader.p < copy.bytes.size()) {
      auto f = read_frame(reader);
      if (!f) break;
      auto c = parse_control(f->payload);
      if (c) out.push_back(*c);
    }
    return out;
  }

 private:
  struct Chunk {
    std::vector<std::byte> bytes;
    std::size_t zero_count;
  };
  std::deque<Chunk> chunks_;
  std::size_t pos_ = 0;
  SinkStream sent_;
};

// A target in memory that records the size of every write. With keep = false it stores
// nothing and reads back zeros up to its written length (for large images).
class MemoryTarget : public WriteTarget {
 public:
  explicit MemoryTarget(bool keep = true) : keep_(keep) {}
  os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
    if (pos_ >= length_) return std::size_t{0};
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length_ - pos_));
    if (max_read_ > 0 && n > max_read_) n = max_read_;
    if (keep_) {
      std::memcpy(buf.data(), bytes.data() + pos_, n);
    } else {
      std::memset(buf.data(), 0, n);
    }
    pos_ += n;
    reads.push_back(n);
    return n;
  }
  os::IoResult<std::size_t> write(std::span<const std::byte> d) override {
    if (fail_write) return std::unexpected(os::IoError{28, "No space left on device"});
    writes.push_back(d.size());
    if (keep_) {
      if (bytes.size() < pos_ + d.size()) bytes.resize(pos_ + d.size());
      std::memcpy(bytes.data() + pos_, d.data(), d.size());
    }
    pos_ += d.size();
    if (pos_ > length_) length_ = pos_;
    return d.size();
  }
  os::IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t offset) override {
    std::int64_t base = origin == SeekOrigin::start ? 0 : origin == SeekOrigin::current ? static_cast<std::int64_t>(pos_) : static_cast<std::int64_t>(length_);
    pos_ = static_cast<std::uint64_t>(base + offset);
    return pos_;
  }
  os::IoResult<void> sync() override {
    ++syncs;
    if (fail_sync) return std::unexpected(os::IoError{5, "Input/output error"});
    return {};
  }
  // Makes the medium shorter than what was written (a read-back that ends early).
  void truncate_to(std::uint64_t n) { length_ = n; }
  void limit_reads(std::size_t n) { max_read_ = n; }

  std::vector<std::byte> bytes;
  std::vector<std::size_t> writes;
  std::vector<std::size_t> reads;
  int syncs = 0;
  bool fail_write = false;
  bool fail_sync = false;

 private:
  bool keep_;
  std::uint64_t pos_ = 0;
  std::uint64_t length_ = 0;
  std::size_t max_read_ = 0;
};

}  // namespace varnel::helper::testing
