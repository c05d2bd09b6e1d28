/*
 * Lets the kernel decide which start is first: binding the abstract name succeeds for one process
 * and fails with EADDRINUSE for the next. The loser connects, sends its arguments and folder as
 * one JSON object, and closes its sending side to mark the end. The first instance reads up to
 * that end in accept_forward and closes, which releases the waiting sender. Each side checks that
 * the other runs under its own user id before exchanging data.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "json/read.hpp"
#include "json/record.hpp"
#include "json/write.hpp"
#include "startup/single_instance.hpp"
#include "text/utf8.hpp"

namespace varnel::app {
namespace {

// In bytes; a longer message is dropped whole, not cut.
constexpr std::size_t kMaxForward = 256 * 1024;

// An abstract name is delimited by `len`, not by a NUL, so the length must cover just the bytes
// used: a 17-byte name gives 2 + 1 + 17 = 20. Binding and connecting both build the address here
// and so agree on it.
sockaddr_un address(const std::string& name, socklen_t& len) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::size_t n = std::min(name.size(), sizeof(a.sun_path) - 1);
  std::memcpy(a.sun_path + 1, name.data(), n);  // abstract: sun_path[0] stays NUL
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return a;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Splits into seconds and microseconds: 500 ms becomes 0 s and 500000 us. The limit applies to
// each single send or recv, not to the whole exchange.
void set_timeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Arguments and paths on Linux may hold any bytes, while JSON text must be valid Unicode, hence
// the lossy conversion.
std::string forward_text(const ForwardedStart& s) {
  json::Writer w;
  w.begin_object().key("args").begin_array();
  for (const auto& a : s.args) w.string(text::from_utf8_lossy(a));
  w.end_array().key("cwd").string(text::from_utf8_lossy(s.cwd)).end_object();
  return std::move(w).take();
}

// The record's values are indexed in the order the names are listed: 0 is "args", 1 is "cwd". A
// message cut short fails to parse and yields nothing.
std::optional<ForwardedStart> read_forward(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::nullopt;
  auto rec = json::read_record(*doc, "struct ForwardedStart", {{"args"}, {"cwd"}});
  if (!rec) return std::nullopt;
  auto args = json::get_array(*(*rec)[0], json::get_string);
  auto cwd = json::get_string(*(*rec)[1]);
  if (!args || !cwd) return std::nullopt;
  return ForwardedStart{std::move(*args), std::move(*cwd)};
}

// A later start: find the first instance and hand over the forward. Any failure just ends here.
void forward_to_first(const std::string& name, const ForwardedStart& start, const ReachRule& rule) {
  socklen_t len = 0;
  sockaddr_un a = address(name, len);
  // Only a failed connect is retried, since the first instance may have bound the name but not yet
  // be listening. Forty attempts at 25 ms pause 39 times, 975 ms in all.
  for (int attempt = 0; attempt < rule.attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(rule.interval);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
      close(fd);
      continue;
    }
    // The holder of the name must run as this user: nothing is told to anyone else.
    if (peer_is_us(fd)) {
      set_timeout(fd, SO_SNDTIMEO, rule.delivery);
      set_timeout(fd, SO_RCVTIMEO, rule.delivery);
      std::string msg = forward_text(start);
      std::size_t off = 0;
      // A send may take only part of the message, so `off` tracks the rest. MSG_NOSIGNAL turns a
      // closed peer into an error instead of a fatal SIGPIPE.
      while (off < msg.size()) {
        ssize_t n = send(fd, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      // Gives the reader its end of stream; without it the reader would wait until its receive
      // timeout.
      shutdown(fd, SHUT_WR);
      char c;
      while (recv(fd, &c, 1, 0) > 0) {
      }  // the first instance closes once it has read the forward
    }
    close(fd);
    return;
  }
}

}  // namespace

std::string SingleInstance::socket_name(std::string_view identifier, unsigned uid) {
  return std::string(identifier) + "-" + std::to_string(uid) + "-instance";
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) close(fd_);
}

std::expected<SingleInstance, std::string> SingleInstance::claim(std::string_view identifier,
                                                                 const ForwardedStart& start, const ReachRule& rule) {
  const std::string name = socket_name(identifier, getuid());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(std::string("single instance: socket: ") + std::strerror(errno));
  socklen_t len = 0;
  sockaddr_un a = address(name, len);
  // The kernel frees an abstract name when its socket closes, so a crashed instance leaves nothing
  // to clean up.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0) {
    if (listen(fd, 8) != 0) {
      std::string why = std::strerror(errno);
      close(fd);
      return std::unexpected("single instance: listen: " + why);
    }
    return SingleInstance(Role::first, fd);
  }
  // Saved first, because close may overwrite errno.
  int err = errno;
  close(fd);
  if (err != EADDRINUSE) return std::unexpected(std::string("single instance: bind: ") + std::strerror(err));
  forward_to_first(name, start, rule);
  return SingleInstance(Role::second, -1);
}

std::optional<ForwardedStart> SingleInstance::accept_forward() {
  if (fd_ < 0) return std::nullopt;
  // The listening socket is non-blocking, so this returns at once when nobody waits. On Linux the
  // accepted socket does not inherit that, so the reads below block up to their timeout.
  int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return std::nullopt;
  std::optional<ForwardedStart> out;
  if (peer_is_us(c)) {
    // The second start writes at once; a peer that stalls is given up after a short while.
    set_timeout(c, SO_RCVTIMEO, std::chrono::milliseconds(500));
    std::string text;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      // End of stream, an error and a timeout all stop here; read_forward then decides whether the
      // text is complete.
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > kMaxForward) break;
    }
    if (text.size() <= kMaxForward) out = read_forward(text);
  }
  close(c);
  return out;
}

}  // namespace varnel::app
