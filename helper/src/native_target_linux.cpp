/*
 * Drives a file or disk through its descriptor, which the target owns and closes. While direct_ is
 * set, reads and writes try direct I/O first, from the caller's memory or through one lazily made
 * bounce buffer; the first EINVAL turns direct mode off for the rest of the object's life and the
 * request is repeated through the cache. Reads, writes and seeks share the descriptor's one file
 * position. Transfers may be short, so callers must go by the returned count.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "native_target.hpp"

namespace varnel::helper {

namespace {

// Direct I/O (O_DIRECT) wants the memory aligned as well as the length and the offset; a page
// satisfies every device's memory alignment.
constexpr std::size_t kDirectMemAlign = 4096;
// A whole multiple of kDirectMemAlign (256 pages of 4096), as aligned_alloc wants, and the most
// that one bounced transfer moves.
constexpr std::size_t kBounceBytes = 1'048'576;

struct FreeAligned {
  void operator()(std::byte* p) const { std::free(p); }
};

// Direct mode is taken from the descriptor's own flags, so whoever opens it decides; if the flags
// cannot be read, the target starts in cached mode.
class FdTarget final : public RawDisk {
 public:
  FdTarget(int fd, bool raw_disk) : fd_(fd), raw_disk_(raw_disk) {
    const int flags = ::fcntl(fd_, F_GETFL);
    direct_ = flags >= 0 && (flags & O_DIRECT) != 0;
  }
  ~FdTarget() override { ::close(fd_); }

  os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
    if (direct_ && !buf.empty()) {
      if (aligned(buf.data())) {
        auto n = read_once(buf);
        // Success and real errors go straight back; only EINVAL falls through to the cached retry
        // below.
        if (n || n.error().code != EINVAL) return n;
      } else if (std::byte* bounce = bounce_buffer()) {
        // A longer request is cut, not refused: 3 MiB into unaligned memory returns at most 1 MiB,
        // and the caller asks again for the rest.
        const auto part = buf.first(std::min(buf.size(), kBounceBytes));
        auto n = read_once(std::span(bounce, part.size()));
        if (n) {
          // Copies only the bytes read; on a short read the rest of the caller's buffer stays
          // untouched.
          std::memcpy(part.data(), bounce, *n);
          return n;
        }
        if (n.error().code != EINVAL) return n;
      }
      // Also reached when no bounce buffer could be allocated. The flag must be gone before
      // read_once below, or the same request would be refused again.
      leave_direct();  // a length or an offset outside whole sectors: go on through the cache
    }
    return read_once(buf);
  }
  os::IoResult<std::size_t> write(std::span<const std::byte> data) override {
    if (direct_ && !data.empty()) {
      if (aligned(data.data())) {
        auto n = write_once(data);
        if (n || n.error().code != EINVAL) return n;
      } else if (std::byte* bounce = bounce_buffer()) {
        const auto part = data.first(std::min(data.size(), kBounceBytes));
        // The copy comes before the write because the device takes its data from the bounce
        // buffer; the count returned still refers to the caller's data, from its start.
        std::memcpy(bounce, part.data(), part.size());
        auto n = write_once(std::span<const std::byte>(bounce, part.size()));
        if (n || n.error().code != EINVAL) return n;
      }
      leave_direct();
    }
    return write_once(data);
  }
  os::IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t offset) override {
    int whence = origin == SeekOrigin::start ? SEEK_SET : origin == SeekOrigin::current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0) return std::unexpected(os::last_error());
    return static_cast<std::uint64_t>(r);
  }
  os::IoResult<void> sync() override {
    if (::fsync(fd_) != 0) return std::unexpected(os::last_error());
    // The order matters: pages not yet written cannot be dropped, so fsync has to come first. If
    // the ioctl is refused, posix_fadvise asks for the same as a hint, and its result does not
    // fail the sync.
    if (raw_disk_) {
      // Written and flushed: drop the disk's buffers so the read-back comes from the medium.
      if (::ioctl(fd_, BLKFLSBUF, 0) != 0) (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    }
    return {};
  }
  std::intptr_t native_handle() const override { return fd_; }
  std::uint32_t bytes_per_sector() override {
    int size = 0;
    // Zero means the size is unknown, for instance on an ordinary file, which does not answer this
    // ioctl.
    if (::ioctl(fd_, BLKSSZGET, &size) != 0 || size <= 0) return 0;
    return static_cast<std::uint32_t>(size);
  }

 private:
  static bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kDirectMemAlign == 0; }

  os::IoResult<std::size_t> read_once(std::span<std::byte> buf) {
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      // A signal that arrives before any byte has moved only repeats the call; it is not reported
      // as an error.
      if (errno != EINTR) return std::unexpected(os::last_error());
    }
  }
  os::IoResult<std::size_t> write_once(std::span<const std::byte> data) {
    for (;;) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(os::last_error());
    }
  }
  // The aligned copy used when the caller's memory is not aligned; null when it cannot be had.
  std::byte* bounce_buffer() {
    // Made at the first unaligned transfer and kept for later ones; after a failed allocation the
    // pointer stays null.
    if (!bounce_) bounce_.reset(static_cast<std::byte*>(std::aligned_alloc(kDirectMemAlign, kBounceBytes)));
    return bounce_.get();
  }
  void leave_direct() {
    direct_ = false;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd_, F_SETFL, flags & ~O_DIRECT);
  }

  int fd_;
  bool raw_disk_;
  bool direct_ = false;  // the descriptor bypasses the page cache
  std::unique_ptr<std::byte, FreeAligned> bounce_;
};

}  // namespace

std::unique_ptr<RawDisk> adopt_native_target(std::intptr_t handle, bool raw_disk) {
  return std::make_unique<FdTarget>(static_cast<int>(handle), raw_disk);
}

}  // namespace varnel::helper
