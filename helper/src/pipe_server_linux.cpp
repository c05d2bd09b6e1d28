// Linux stand-in for the named pipe: a Unix-domain socket named after the pipe in the private
// socket folder, mode 0600 and owned by the application's user; a peer is served only when its
// uid (SO_PEERCRED) is root, the helper's own or the application's user.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "helper_client/pipe.hpp"
#include "helper_client/pipe_path.hpp"
#include "launch/user_sid.hpp"
#include "os/file.hpp"
#include "os_call_error.hpp"
#include "pipe_server.hpp"

namespace varnel::helper {

namespace {

class SocketServer final : public PipeServer {
 public:
  SocketServer(int listener, std::string path, std::string made_dir, std::vector<uid_t> allowed)
      : listener_(listener), path_(std::move(path)), made_dir_(std::move(made_dir)), allowed_(std::move(allowed)) {}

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
      ::unlink(path_.c_str());
      if (!made_dir_.empty()) ::rmdir(made_dir_.c_str());
      fd_ = fd;
      return {};
    }
  }

  os::IoResult<std::size_t> read(std::span<std::byte> buf) override { return pipe_read(fd_, buf); }
  os::IoResult<std::size_t> write(std::span<const std::byte> data) override { return pipe_write(fd_, data); }

 private:
  int listener_;
  std::string path_;
  std::string made_dir_;  // the socket folder when the helper made it
  std::vector<uid_t> allowed_;
  int fd_ = -1;
};

}  // namespace

PipeAccess pipe_access_for_ticket(const std::filesystem::path& ticket_path) {
  struct stat st;
  if (::stat(ticket_path.c_str(), &st) != 0) return {};
  return PipeAccess{static_cast<std::uint32_t>(st.st_uid)};
}

HelperResult<std::unique_ptr<PipeServer>> create_pipe_server(std::string_view pipe_name, const PipeAccess& access) {
  auto sid = current_user_sid();
  if (!sid) return helper_fail("RK-HELPER-PROTOCOL", "cannot resolve current user SID");
  std::uint32_t own = 0;
  auto [end, ec] = std::from_chars(sid->data(), sid->data() + sid->size(), own);
  if (ec != std::errc() || end != sid->data() + sid->size()) {
    return helper_fail("RK-HELPER-PROTOCOL", "cannot resolve current user SID");
  }
  std::vector<uid_t> allowed = {0, static_cast<uid_t>(own)};
  if (access.app_uid) allowed.push_back(static_cast<uid_t>(*access.app_uid));

  const std::string dir = os::path_to_utf8(pipe_socket_dir(pipe_name));
  const std::string path = os::path_to_utf8(pipe_socket_path(pipe_name));
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return helper_fail("RK-HELPER-PROTOCOL", "bad pipe name " + std::string(pipe_name));
  }
  // The folder is the application's private one: a real directory (not a link), owned by root,
  // the helper's user or the application's user, writable by nobody else.
  // Made here when the application has not made it: private to the application's user.
  bool made_dir = false;
  if (::mkdir(dir.c_str(), 0700) == 0) {
    made_dir = true;
    if (access.app_uid) (void)::lchown(dir.c_str(), static_cast<uid_t>(*access.app_uid), static_cast<gid_t>(-1));
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return helper_fail("RK-HELPER-PROTOCOL", os_call_failure("stat " + dir, errno));
  bool owner_ok = false;
  for (uid_t u : allowed) owner_ok = owner_ok || st.st_uid == u;
  if (!S_ISDIR(st.st_mode) || !owner_ok || (st.st_mode & 022) != 0) {
    return helper_fail("RK-HELPER-PROTOCOL", "socket folder " + dir + " is not private");
  }
  std::memcpy(addr.sun_path, path.data(), path.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return helper_fail("RK-HELPER-PROTOCOL", os_call_failure("socket", errno));
  // The socket is born private (0600 through the umask) and only then handed to the
  // application's user. A name already taken is never joined or replaced.
  mode_t old = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int bind_errno = errno;
  ::umask(old);
  if (bound != 0) {
    ::close(fd);
    return helper_fail("RK-HELPER-PROTOCOL", os_call_failure("bind " + path, bind_errno));
  }
  if (access.app_uid && ::lchown(path.c_str(), static_cast<uid_t>(*access.app_uid), static_cast<gid_t>(-1)) != 0 &&
      ::geteuid() == 0) {
    int e = errno;
    ::unlink(path.c_str());
    ::close(fd);
    return helper_fail("RK-HELPER-PROTOCOL", os_call_failure("chown " + path, e));
  }
  if (::listen(fd, 1) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    ::close(fd);
    return helper_fail("RK-HELPER-PROTOCOL", os_call_failure("listen " + path, e));
  }
  return std::unique_ptr<PipeServer>(new SocketServer(fd, std::move(path), made_dir ? dir : std::string(), std::move(allowed)));
}

}  // namespace varnel::helper
