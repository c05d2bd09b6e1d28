#pragma once
// Another local user's FUSE mount (bindfs), for tests that run as root in a private mount
// namespace (support/private_mounts_linux.hpp). The FUSE device is opened to every user and,
// where asked, `user_allow_other` is turned on, both inside that namespace only; the machine's
// /dev/fuse and /etc/fuse.conf are left as they are.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/private_mounts_linux.hpp"
#include "support/throwaway_user_linux.hpp"

namespace varnel::testing {

// In the private mount namespace: /dev/fuse usable by every user, and /etc/fuse.conf saying
// `user_allow_other` when `allow_other`. `scratch` is a folder of root's for the stand-ins; each
// is bound once for the whole process (the binding outlives the folder).
inline bool open_fuse_to_users(const std::filesystem::path& scratch, bool allow_other) {
  static bool device_open = false, other_allowed = false;
  if (!device_open) {
    struct stat st {};
    if (::stat("/dev/fuse", &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const std::filesystem::path node = scratch / "fuse";
    if (::mknod(node.c_str(), S_IFCHR | 0666, st.st_rdev) != 0 || ::chmod(node.c_str(), 0666) != 0) return false;
    if (::mount(node.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr) != 0) return false;
    device_open = true;
  }
  if (!allow_other || other_allowed) return true;
  const std::filesystem::path conf = scratch / "fuse.conf";
  std::ofstream(conf) << "user_allow_other\n";
  if (!std::filesystem::exists("/etc/fuse.conf")) return false;
  other_allowed = ::mount(conf.c_str(), "/etc/fuse.conf", nullptr, MS_BIND, nullptr) == 0;
  return other_allowed;
}

// bindfs run by `user` (this process's own user when none) in the foreground, mounting `from`
// at `at` with the extra arguments (such as "--force-user=root"); ended when this goes.
// mounted() tells whether the mount appeared (waited for up to 20 s).
class UsersBindfs {
 public:
  UsersBindfs(const ThrowawayUser* user, const std::filesystem::path& from, const std::filesystem::path& at,
              std::vector<std::string> extra)
      : at_(at.string()) {
    std::vector<std::string> args{"bindfs", "-f"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(from.string());
    args.push_back(at_);
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      if (user != nullptr) user->become();
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("bindfs", argv.data());
      ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      if (auto m = mount_at(at_); m && m->fs_type.starts_with("fuse")) {
        mount_ = *m;
        break;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  UsersBindfs(const UsersBindfs&) = delete;
  UsersBindfs& operator=(const UsersBindfs&) = delete;
  ~UsersBindfs() {
    if (mount_.mount_id != 0) ::umount2(at_.c_str(), MNT_DETACH);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool mounted() const { return mount_.mount_id != 0; }
  const linux_disks::MountEntry& mount() const { return mount_; }

 private:
  std::string at_;
  pid_t pid_ = -1;
  linux_disks::MountEntry mount_;
};

// A FUSE mount that `user` makes with fusermount3 alone, with the options it likes (such as
// "fsname=/dev/sdz"): nobody serves it (the connection is closed at once, so every access fails
// instead of waiting), but it stands in mountinfo as that user's. Its entry, or none.
inline std::optional<linux_disks::MountEntry> users_bare_fuse(const ThrowawayUser& user,
                                                              const std::filesystem::path& at,
                                                              const std::string& options) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(sv[0]);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    const int comm = ::dup(sv[1]);  // without close-on-exec
    user.become();
    const std::string env = "_FUSE_COMMFD=" + std::to_string(comm);
    ::putenv(const_cast<char*>(env.c_str()));
    ::execlp("fusermount3", "fusermount3", "-o", options.c_str(), "--", at.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(sv[1]);
  int fuse_fd = -1;
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  if (pid > 0 && ::recvmsg(sv[0], &msg, 0) > 0) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        std::memcpy(&fuse_fd, CMSG_DATA(c), sizeof fuse_fd);
      }
    }
  }
  ::close(sv[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  if (fuse_fd < 0) return std::nullopt;
  ::close(fuse_fd);
  return mount_at(at.string());
}

}  // namespace varnel::testing
