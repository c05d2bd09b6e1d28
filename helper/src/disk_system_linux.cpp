// Linux stand-in: mounts play the volumes. Which mounts lie on the medium is judged once, by the
// kernel's word (mountinfo's device numbers); taking a volume is detaching the very mount that
// was judged. Its mount point is opened without following any link, the handle is checked to be
// the root of that mount (mount id and device number), and the file system is synced and
// detached through the handle, so no later change of the path can move what root unmounts. A
// detached mount is no longer present, so the mounts are judged again after each round: a mount
// of the medium that lay below one taken is on top at its point now, and is taken in the next
// round by the same checks. A judged mount that has gone by itself (a copy of a shared mount,
// gone with its peer) is done.
// The raw disk is then opened O_EXCL, which fails while a file system on it is still in use; the
// descriptor is checked to be the judged device, and what the kernel says holds the disk apart
// from its mounts (loop devices, stacked devices, swap) is asked before and after.
#include "disk_system_linux.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "enumerate/enumerator.hpp"
#include "enumerate/linux/block_holders.hpp"
#include "enumerate/linux/mountinfo.hpp"
#include "enumerate/linux/medium_mounts.hpp"
#include "native_target.hpp"

namespace varnel::helper {

namespace {

int open_without_links(const std::string& path) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

// Whether the open folder is the root of the judged mount.
bool is_judged_mount(int fd, const linux_disks::MediumMount& m) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0) return false;
  if ((sx.stx_mask & STATX_MNT_ID) == 0 || sx.stx_mnt_id != m.mount_id) return false;
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 || (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0) {
    return false;
  }
  return linux_disks::device_number_text(sx.stx_dev_major, sx.stx_dev_minor) == m.device;
}

class LinuxDisks final : public DiskSystem {
 public:
  explicit LinuxDisks(MountJudge judge) : judge_(std::move(judge)) {}

  // Each mount point once, with the mount on top there (the one its path reaches); a mount
  // hidden below another is not taken by that name until the one above it is gone.
  std::vector<std::string> volume_names() override {
    judged_ = judge_();
    std::vector<std::string> names;
    for (const auto& m : judged_) {
      if (std::find(names.begin(), names.end(), m.mount_point) == names.end()) names.push_back(m.mount_point);
    }
    return names;
  }
  std::vector<std::uint32_t> volume_disk_numbers(std::string_view volume) override {
    for (const auto& m : judged_) {
      if (m.mount_point == volume) return m.disks;
    }
    return {};
  }
  std::expected<VolumeHandle, int> open_volume(std::string_view volume) override {
    std::size_t i = 0;
    while (i < judged_.size() && judged_[i].mount_point != volume) ++i;
    if (i == judged_.size()) return std::unexpected(kNotTheJudgedVolume);
    int fd = open_without_links(judged_[i].mount_point);
    if (fd < 0) {
      const int e = errno;
      return std::unexpected(still_listed(judged_[i]) ? e : kVolumeGone);
    }
    if (!is_judged_mount(fd, judged_[i])) {
      ::close(fd);
      return std::unexpected(still_listed(judged_[i]) ? kNotTheJudgedVolume : kVolumeGone);
    }
    fds_.push_back(fd);
    return static_cast<VolumeHandle>(fds_.size() - 1);
  }
  std::expected<void, int> lock_volume(VolumeHandle v) override {
    // Flush what the file system still holds before it goes away.
    if (::syncfs(fd_of(v)) != 0) return std::unexpected(errno);
    return {};
  }
  std::expected<void, int> dismount_volume(VolumeHandle v) override {
    // The handle names the mount: /proc/self/fd/N leads to exactly the folder it holds, whatever
    // the mount point's path names by now. Detached, the mount goes once the handle is closed.
    std::string self = "/proc/self/fd/" + std::to_string(fd_of(v));
    if (::umount2(self.c_str(), MNT_DETACH) != 0) return std::unexpected(errno);
    close_volume(v);
    return {};
  }
  void close_volume(VolumeHandle v) override {
    auto i = static_cast<std::size_t>(v);
    if (i < fds_.size() && fds_[i] >= 0) {
      ::close(fds_[i]);
      fds_[i] = -1;
    }
  }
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
  std::vector<std::string> holders(const Device& disk, std::uint32_t disk_number, bool with_mounts) override {
    if (disk.device_number.empty()) return {"its device number is not known"};
    std::vector<std::string> out = linux_disks::block_holders(disk.device_number);
    if (with_mounts) {
      for (const auto& m : judge_()) {
        if (std::find(m.disks.begin(), m.disks.end(), disk_number) != m.disks.end()) {
          out.push_back("it is still mounted at " + m.mount_point);
        }
      }
    }
    return out;
  }
  HelperResult<Device> held_disk(RawDisk& disk, const Device& judged, const DiskListing& list_now) override {
    struct stat st {};
    if (::fstat(static_cast<int>(disk.native_handle()), &st) != 0 || !S_ISBLK(st.st_mode)) {
      return helper_fail("RK-HELPER-MISMATCH", "the disk opened at " + judged.os_path + " cannot be shown to be a disk");
    }
    const std::string number = linux_disks::device_number_text(major(st.st_rdev), minor(st.st_rdev));
    if (number != judged.device_number) {
      return helper_fail("RK-HELPER-MISMATCH", "the disk opened at " + judged.os_path + " is device " + number +
                                                   ", not the disk checked (" + judged.device_number + ")");
    }
    if (!list_now) return judged;
    // What the disk is, read again now that it is held: the record of that very device number.
    if (auto listed = list_now()) {
      for (const Device& d : *listed) {
        if (d.device_number == number) return d;
      }
    }
    return helper_fail("RK-HELPER-MISMATCH",
                       "media " + judged.position_id + " (device " + number + ") is no longer listed");
  }
  ~LinuxDisks() override { close_all(); }

 private:
  int fd_of(VolumeHandle v) const {
    auto i = static_cast<std::size_t>(v);
    return i < fds_.size() ? fds_[i] : -1;
  }
  // Whether the mount table still lists the judged mount (the same mount on the same device).
  bool still_listed(const linux_disks::MediumMount& judged) {
    for (const auto& m : judge_()) {
      if (m.mount_id == judged.mount_id && m.device == judged.device) return true;
    }
    return false;
  }

  void close_all() {
    for (std::size_t i = 0; i < fds_.size(); ++i) close_volume(static_cast<VolumeHandle>(i));
    fds_.clear();
  }

  MountJudge judge_;
  std::vector<linux_disks::MediumMount> judged_;
  std::vector<int> fds_;
};

}  // namespace

std::unique_ptr<DiskSystem> new_linux_disk_system(MountJudge judge) {
  return std::make_unique<LinuxDisks>(std::move(judge));
}

DiskSystem& platform_disk_system() {
  static std::unique_ptr<DiskSystem> disks = new_linux_disk_system([] { return list_medium_mounts(); });
  return *disks;
}

}  // namespace varnel::helper
