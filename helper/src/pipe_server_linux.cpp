// Linux stand-in for the named pipe: a Unix-domain socket named after the pipe in the private
// socket folder, mode 0600 and owned by the served user; a peer is served only when its uid
// (SO_PEERCRED) is root or the served user's.
//
// The socket folder is held open from the moment it is checked: the socket is bound, handed
// over and removed relative to that handle (bound through /proc/self/fd), so renaming the folder
// or putting a link in its place cannot move where the socket goes or what is removed. The
// socket, and the folder when the helper made it, are removed however the helper ends.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "helper_client/pipe.hpp"
#include "helper_client/pipe_path.hpp"
#include "launch/user_sid.hpp"
#include "os/file.hpp"
#include "os_call_error.hpp"
#include "pipe_server.hpp"
#include "process_exit.hpp"

namespace varnel::helper {

namespace {

constexpr const char* kSocketName = "pipe";

// Where the waiting socket lies, for removal from the exit path (another thread or a signal
// handler): plain descriptors and a fixed name, so nothing here is freed under the reader.
struct WaitingPlace {
  std::atomic<int> dir{-1};     // the socket folder
  std::atomic<int> parent{-1};  // its parent, when the helper made the folder
  char name[sizeof(sockaddr_un::sun_path)] = {};
};
WaitingPlace waiting;

// Removes the socket from the folder, and the folder itself from its parent when `parent` is
// open (the helper made it) and the name there still is that folder. Async-signal-safe.
void remove_place(int dir, int parent, const char* name) noexcept {
  ::unlinkat(dir, kSocketName, 0);
  if (parent < 0) return;
  struct stat held, named;
  if (::fstat(dir, &held) == 0 && ::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    ::unlinkat(parent, name, AT_REMOVEDIR);
  }
}

void remove_waiting_place() noexcept {
  int dir = waiting.dir.exchange(-1);
  if (dir >= 0) remove_place(dir, waiting.parent.load(), waiting.name);
}

class SocketServer final : public PipeServer {
 public:
  SocketServer(int listener, int dir, int parent, std::string name, std::vector<uid_t> allowed)
      : listener_(listener), dir_(dir), parent_(parent), name_(std::move(name)), allowed_(std::move(allowed)) {
    std::memcpy(waiting.name, name_.c_str(), name_.size() + 1);
    waiting.parent.store(parent_);
    waiting.dir.store(dir_);
    set_exit_cleanup(remove_waiting_place);
  }
  ~SocketServer() override {
    leave_place();
    if (listener_ >= 0) ::close(listener_);
  }

  HelperStatus wait_client() override {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return helper_fail("RK-HELPER-PROTOCOL", os_call_failure("accept", errno));
      }
      struct ucred cred {};
      socklen_t len = sizeof cred;
      bool allowed = false;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
        for (uid_t u : allowed_) allowed = allowed || cred.uid == u;
      }
      if (!allowed) {
        ::close(fd);
        continue;
      }
      // One client only: nobody else can reach this end any more.
      ::close(listener_);
      listener_ = -1;
      leave_place();
      fd_ = fd;
      return {};
    }
  }

  os::IoResult<std::size_t> read(std::span<std::byte> buf) override { return pipe_read(fd_, buf); }
  os::IoResult<std::size_t> write(std::span<const std::byte> data) override { return pipe_write(fd_, data); }

 private:
  // Removes the socket (and the folder the helper made) once; the exit path no longer does.
  void leave_place() {
    if (dir_ < 0) return;
    int mine = dir_;
    if (waiting.dir.compare_exchange_strong(mine, -1)) set_exit_cleanup(nullptr);
    remove_place(dir_, parent_, name_.c_str());
    ::close(dir_);
    if (parent_ >= 0) ::close(parent_);
    dir_ = parent_ = -1;
  }

  int listener_;
  int dir_;     // the socket folder, held
  int parent_;  // its parent, held only when the helper made the folder
  std::string name_;
  std::vector<uid_t> allowed_;
  int fd_ = -1;
};

// Closes what it holds unless released.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

HelperResult<std::unique_ptr<PipeServer>> create_pipe_server(std::string_view pipe_name, const PipeAccess& access) {
  std::uint32_t served = 0;
  if (access.app_uid) {
    served = *access.app_uid;
  } else {
    auto sid = current_user_sid();
    if (!sid) return helper_fail("RK-HELPER-PROTOCOL", "cannot resolve current user SID");
    auto [end, ec] = std::from_chars(sid->data(), sid->data() + sid->size(), served);
    if (ec != std::errc() || end != sid->data() + sid->size()) {
      return helper_fail("RK-HELPER-PROTOCOL", "cannot resolve current user SID");
    }
  }
  std::vector<uid_t> allowed = {0, static_cast<uid_t>(served)};

  const std::filesystem::path dir_path = pipe_socket_dir(pipe_name);
  const std::string dir = os::path_to_utf8(dir_path);
  const std::string path = os::path_to_utf8(pipe_socket_path(pipe_name));
  const std::string name = os::path_to_utf8(dir_path.filename());
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path) || name.empty()) {
    return helper_fail("RK-HELPER-PROTOCOL", "bad pipe name " + std::string(pipe_name));
  }
  // The folder is the application's private one: a real directory (not a link), owned by root
  // or the served user, writable by nobody else. Made here when the application has not made
  // it: private to the served user.
  Fd parent{::open(dir_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (parent.fd < 0) return helper_fail("RK-HELPER-PROTOCOL", os_call_failure("stat " + dir, errno));
  const bool made_dir = ::mkdirat(parent.fd, name.c_str(), 0700) == 0;
  Fd folder{::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (folder.fd < 0) {
    int e = errno;
    if (e == ELOOP || e == ENOTDIR)
      return helper_fail("RK-HELPER-PROTOCOL", "socket folder " + dir + " is not private");
    return helper_fail("RK-HELPER-PROTOCOL", os_call_failure("stat " + dir, e));
  }
  // A folder made here is handed to the served user, as the one the application makes is theirs.
  if (made_dir && ::fchown(folder.fd, static_cast<uid_t>(served), static_cast<gid_t>(-1)) != 0) {
    const int e = errno;
    ::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR);
    return helper_fail("RK-HELPER-PROTOCOL", os_call_failure("chown " + dir, e));
  }
  struct stat st;
  if (::fstat(folder.fd, &st) != 0) return helper_fail("RK-HELPER-PROTOCOL", os_call_failure("stat " + dir, errno));
  // One the application made belongs to the served user or, when root started the helper, root.
  const bool owner_ok = st.st_uid == static_cast<uid_t>(served) || (!made_dir && st.st_uid == 0);
  if (!S_ISDIR(st.st_mode) || !owner_ok || (st.st_mode & 022) != 0) {
    if (made_dir) ::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR);
    return helper_fail("RK-HELPER-PROTOCOL", "socket folder " + dir + " is not private");
  }

  // Bound through the held folder: the kernel resolves /proc/self/fd/N to that very folder.
  const std::string held = "/proc/self/fd/" + std::to_string(folder.fd) + "/" + kSocketName;
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (held.size() >= sizeof addr.sun_path)
    return helper_fail("RK-HELPER-PROTOCOL", "bad pipe name " + std::string(pipe_name));
  std::memcpy(addr.sun_path, held.data(), held.size());

  // From the bind on, however the helper ends (a signal included), the socket and the folder the
  // helper made go with it: the exit path knows the place before the socket exists.
  std::memcpy(waiting.name, name.c_str(), name.size() + 1);
  waiting.parent.store(made_dir ? parent.fd : -1);
  waiting.dir.store(folder.fd);
  set_exit_cleanup(remove_waiting_place);

  auto give_up = [&](std::string detail, bool bound) -> HelperResult<std::unique_ptr<PipeServer>> {
    int mine = folder.fd;
    if (waiting.dir.compare_exchange_strong(mine, -1)) set_exit_cleanup(nullptr);
    if (bound) ::unlinkat(folder.fd, kSocketName, 0);
    if (made_dir) remove_place(folder.fd, parent.fd, name.c_str());
    return helper_fail("RK-HELPER-PROTOCOL", std::move(detail));
  };
  Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return give_up(os_call_failure("socket", errno), false);
  // The socket is born private (0600 through the umask) and only then handed to the
  // served user. A name already taken is never joined or replaced.
  mode_t old = ::umask(0177);
  int bound = ::bind(sock.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int bind_errno = errno;
  ::umask(old);
  if (bound != 0) return give_up(os_call_failure("bind " + path, bind_errno), false);
  if (::fchownat(folder.fd, kSocketName, static_cast<uid_t>(served), static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) !=
          0 &&
      ::geteuid() == 0) {
    return give_up(os_call_failure("chown " + path, errno), true);
  }
  if (::listen(sock.fd, 1) != 0) return give_up(os_call_failure("listen " + path, errno), true);
  const int parent_fd = made_dir ? parent.release() : -1;
  return std::unique_ptr<PipeServer>(
      new SocketServer(sock.release(), folder.release(), parent_fd, name, std::move(allowed)));
}

}  // namespace varnel::helper
