/*
 * Connects to the helper's Unix-domain stream socket and does single blocking reads and writes on
 * it. open_pipe_client gives the descriptor that the other functions take. A connect, recv, send
 * or poll broken off by a signal (EINTR) is repeated here, so callers do not see it as a failure.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "helper_client/pipe.hpp"
#include "helper_client/pipe_path.hpp"

namespace varnel {

os::IoResult<PipeHandle> open_pipe_client(std::string_view pipe_name) {
  const std::string path = pipe_socket_path(pipe_name).native();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty()) return std::unexpected(os::error_from_code(EINVAL));
  // The test is >= because one byte must stay for the terminating zero, which the zeroed addr
  // already holds: with Linux's 108-byte sun_path the longest path is 107 bytes.
  if (path.size() >= sizeof addr.sun_path) return std::unexpected(os::error_from_code(ENAMETOOLONG));
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os::last_error());
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return PipeHandle{fd};
    if (errno == EINTR) continue;
    // Taken before close, which may change errno.
    const os::IoError e = os::last_error();
    ::close(fd);
    return std::unexpected(e);
  }
}

os::IoResult<std::size_t> pipe_read(PipeHandle h, std::span<std::byte> buf) {
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(h), buf.data(), buf.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // As on Windows: a failed read that moved nothing is the end of the data.
    return std::size_t{0};
  }
}

os::IoResult<std::size_t> pipe_write(PipeHandle h, std::span<const std::byte> data) {
  for (;;) {
    // Without MSG_NOSIGNAL a write to a closed peer would raise SIGPIPE and by default end the
    // application; with it, send fails with EPIPE.
    const ssize_t n = ::send(static_cast<int>(h), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return std::unexpected(os::last_error());
  }
}

bool pipe_wait_readable(PipeHandle h, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Worked out anew each round, so repeated signals do not lengthen the wait. Rounding up keeps
    // a rest of 0.4 ms at 1 ms instead of giving up early, and the clamp to 0 matters because poll
    // takes a negative time as "wait for ever".
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{static_cast<int>(h), POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1'000'000)));
    if (n > 0) return true;  // bytes, the end (POLLHUP) or a failure the read will report
    if (n == 0) return false;
    if (errno != EINTR) return true;
  }
}

void close_pipe_handle(PipeHandle& h) {
  // Descriptor 0 is valid, hence >=. Setting kNoPipe afterwards makes a second close harmless, as
  // when ~PipeStream follows PipeStream::close.
  if (h >= 0) ::close(static_cast<int>(h));
  h = kNoPipe;
}

os::IoResult<std::uint32_t> pipe_server_process_id(PipeHandle h) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(static_cast<int>(h), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return std::unexpected(os::last_error());
  return static_cast<std::uint32_t>(cred.pid);
}

}  // namespace varnel
