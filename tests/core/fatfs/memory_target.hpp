#pragma once
// A medium held in memory for the FAT tests. Like a raw disk it accepts only transfers that
// start at a multiple of its alignment and cover whole alignment units; any other access fails
// the test. It counts device reads and writes and can be told to fail or drop writes.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/io_error.hpp"
#include "target/write_target.hpp"

namespace varnel::fatfs::testing {

class MemoryTarget : public WriteTarget {
 public:
  struct Access {
    std::uint64_t offset;
    std::uint64_t length;
  };

  // `size` is the medium's size; bytes past `image` read as zeros until written.
  MemoryTarget(std::vector<std::byte> image, std::uint64_t alignment, std::uint64_t size = 0)
      : bytes(std::move(image)), align(alignment), size_(std::max<std::uint64_t>(size, bytes.size())) {}

  std::uint64_t size() const { return size_; }

  os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
    check_aligned("read", buf.size());
    if (fail_reads) return std::unexpected(os::custom_error("simulated read failure"));
    reads.push_back({pos_, buf.size()});
    if (pos_ >= size_) return 0;
    const std::size_t n = std::min<std::uint64_t>(buf.size(), size_ - pos_);
    for (std::size_t i = 0; i < n; ++i) buf[i] = pos_ + i < bytes.size() ? bytes[pos_ + i] : std::byte{0};
    pos_ += n;
    return n;
  }

  os::IoResult<std::size_t> write(std::span<const std::byte> data) override {
    check_aligned("write", data.size());
    if (writes_left && (*writes_left)-- == 0) {
      writes_left = 0;
      return std::unexpected(os::custom_error("simulated write failure"));
    }
    if (pos_ + data.size() > size_) return std::unexpected(os::custom_error("write past end of medium"));
    const Access access{pos_, data.size()};
    if (fail_write_if && fail_write_if(access)) return std::unexpected(os::custom_error("simulated write failure"));
    writes.push_back(access);
    if (!(drop_write_if && drop_write_if(access))) {
      if (pos_ + data.size() > bytes.size()) bytes.resize(pos_ + data.size());
      std::memcpy(bytes.data() + pos_, data.data(), data.size());
    }
    pos_ += data.size();
    return data.size();
  }

  os::IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t offset) override {
    const std::int64_t base = origin == SeekOrigin::start ? 0
                              : origin == SeekOrigin::current ? static_cast<std::int64_t>(pos_)
                                                              : static_cast<std::int64_t>(size_);
    pos_ = static_cast<std::uint64_t>(base + offset);
    return pos_;
  }

  os::IoResult<void> sync() override { return {}; }

  std::vector<std::byte> bytes;
  std::uint64_t align;
  std::vector<Access> reads;
  std::vector<Access> writes;
  std::optional<std::uint64_t> writes_left;  // writes allowed before every later one fails
  std::function<bool(const Access&)> fail_write_if;  // such writes fail
  std::function<bool(const Access&)> drop_write_if;  // such writes are accepted but lost
  bool fail_reads = false;

  // The whole medium, zeros included (for the system tools).
  std::vector<std::byte> whole() const {
    auto out = bytes;
    out.resize(size_);
    return out;
  }

 private:
  void check_aligned(const char* what, std::size_t length) {
    if (pos_ % align != 0 || length % align != 0) {
      ADD_FAILURE() << "unaligned " << what << " at " << pos_ << " of " << length << " bytes (alignment " << align
                    << ")";
    }
  }
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

}  // namespace varnel::fatfs::testing
