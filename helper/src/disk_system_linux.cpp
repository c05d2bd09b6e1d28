// Linux stand-in: mount points play the volumes. Taking a volume is unmounting it (there is no
// lock to hold once it is gone); the raw disk is then opened O_EXCL, which fails while anything
// on it is still mounted or claimed.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "disk_system.hpp"
#include "enumerate/enumerator.hpp"
#include "native_target.hpp"

namespace varnel::helper {

namespace {

class LinuxDisks final : public DiskSystem {
 public:
  std::vector<std::string> volume_names() override { return list_drive_letters(); }
  std::vector<std::uint32_t> volume_disk_numbers(std::string_view volume) override {
    return varnel::volume_disk_numbers(volume);
  }
  std::expected<VolumeHandle, int> open_volume(std::string_view volume) override {
    struct stat st;
    std::string path(volume);
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
    mounts_.push_back(std::move(path));
    return static_cast<VolumeHandle>(mounts_.size() - 1);
  }
  std::expected<void, int> lock_volume(VolumeHandle v) override {
    // Flush what the file system still holds before it goes away.
    int fd = ::open(mounts_[static_cast<std::size_t>(v)].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    int r = ::syncfs(fd);
    int e = errno;
    ::close(fd);
    if (r != 0) return std::unexpected(e);
    return {};
  }
  std::expected<void, int> dismount_volume(VolumeHandle v) override {
    if (::umount2(mounts_[static_cast<std::size_t>(v)].c_str(), UMOUNT_NOFOLLOW) != 0) return std::unexpected(errno);
    return {};
  }
  void close_volume(VolumeHandle) override {}
  std::expected<std::unique_ptr<RawDisk>, int> open_raw_disk(std::string_view os_path) override {
    std::string path(os_path);
    // Direct I/O, so that writing goes at the medium's pace and the read-back reads the medium;
    // a device that refuses it is driven through the cache (and flushed) instead.
    int fd = ::open(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC | O_DIRECT);
    if (fd < 0 && errno == EINVAL) fd = ::open(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
      ::close(fd);
      return std::unexpected(ENOTBLK);
    }
    return adopt_native_target(fd, true);
  }

 private:
  std::vector<std::string> mounts_;
};

}  // namespace

DiskSystem& platform_disk_system() {
  static LinuxDisks disks;
  return disks;
}

}  // namespace varnel::helper
