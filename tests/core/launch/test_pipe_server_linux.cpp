/*
 * Serves the test end of a helper pipe as a Unix stream socket. The pipe name is turned into a
 * path, a socket is bound there and set listening, and its descriptor passes to the server object,
 * which accepts clients and removes the path when destroyed.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "core/launch/test_pipe_server.hpp"
#include "helper_client/pipe_path.hpp"
#include "launch/user_sid.hpp"

namespace varnel::test {

namespace {
class SocketServer final : public TestPipeServer {
 public:
  SocketServer(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~SocketServer() override {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  os::IoResult<std::unique_ptr<PipeStream>> accept() override {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return std::unexpected(os::last_error());
    return std::make_unique<PipeStream>(c);
  }

 private:
  int fd_;
  std::string path_;
};
}  // namespace

os::IoResult<std::unique_ptr<TestPipeServer>> create_test_pipe_server(std::string_view pipe_name) {
  const std::string path = pipe_socket_path(pipe_name).native();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The size must stay below that of sun_path: the zeroed address then still holds the ending null
  // byte.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return std::unexpected(os::custom_error("bad pipe name"));
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os::last_error());
  // 0777 without 0177 is 0600, so bind creates the socket file with its final mode. The mask
  // belongs to the whole process and is put back at once.
  const mode_t old = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::listen(fd, 1) != 0) {
    // Read before close, which may change errno.
    const auto e = os::last_error();
    ::close(fd);
    return std::unexpected(e);
  }
  return std::unique_ptr<TestPipeServer>(new SocketServer(fd, path));
}

std::string helper_pipe_dacl() { return "D:P(A;;GA;;;SY)(A;;GA;;;" + current_user_sid().value_or("?") + ")"; }

}  // namespace varnel::test
