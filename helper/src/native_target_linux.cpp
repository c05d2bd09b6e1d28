#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "native_target.hpp"

namespace varnel::helper {

namespace {

class FdTarget final : public RawDisk {
 public:
  FdTarget(int fd, bool raw_disk) : fd_(fd), raw_disk_(raw_disk) {}
  ~FdTarget() override { ::close(fd_); }

  os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(os::last_error());
    }
  }
  os::IoResult<std::size_t> write(std::span<const std::byte> data) override {
    for (;;) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(os::last_error());
    }
  }
  os::IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t offset) override {
    int whence = origin == SeekOrigin::start ? SEEK_SET : origin == SeekOrigin::current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0) return std::unexpected(os::last_error());
    return static_cast<std::uint64_t>(r);
  }
  os::IoResult<void> sync() override {
    if (::fsync(fd_) != 0) return std::unexpected(os::last_error());
    if (raw_disk_) {
      // Written and flushed: drop the disk's buffers so the read-back comes from the medium.
      if (::ioctl(fd_, BLKFLSBUF, 0) != 0) (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    }
    return {};
  }
  std::uint32_t bytes_per_sector() override {
    int size = 0;
    if (::ioctl(fd_, BLKSSZGET, &size) != 0 || size <= 0) return 0;
    return static_cast<std::uint32_t>(size);
  }

 private:
  int fd_;
  bool raw_disk_;
};

}  // namespace

std::unique_ptr<RawDisk> adopt_native_target(std::intptr_t handle, bool raw_disk) {
  return std::make_unique<FdTarget>(static_cast<int>(handle), raw_disk);
}

}  // namespace varnel::helper
