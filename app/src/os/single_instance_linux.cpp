// The single instance on Linux: a lock file says who is first, a path socket carries the forwards.
// Both live in a folder of the user's own, opened once and then reached only through its handle
// (/proc/self/fd/<n>/<name>), so no rename or link can move them elsewhere.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "os/single_instance.hpp"

namespace varnel::app {

namespace {

constexpr std::size_t kMaxForward = 256 * 1024;
using Clock = std::chrono::steady_clock;

std::string error_text(int err) { return std::strerror(err); }

std::string fd_path(int dir, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(dir) + "/" + name;
}

bool fill_address(const std::string& path, sockaddr_un& a, socklen_t& len) {
  a = sockaddr_un{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof(a.sun_path)) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// Why a folder is no place for the claim, or nothing when it is the user's own.
std::optional<std::string> folder_problem(int dir) {
  struct stat st {};
  if (fstat(dir, &st) != 0) return error_text(errno);
  if (st.st_uid != geteuid()) return "it belongs to user " + std::to_string(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others can write it";
  return std::nullopt;
}

// The lock file, created when missing; anything at its name that is not the user's own regular
// file (a link, somebody else's file, a device) is removed and the file made anew.
int open_lock(int dir, const std::string& name, std::string& why) {
  for (int round = 0; round < 2; ++round) {
    int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) {
      struct stat st {};
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) return fd;
      close(fd);
    } else if (errno != ELOOP && errno != EACCES && errno != EPERM && errno != ENXIO) {
      why = "lock " + name + ": " + error_text(errno);
      return -1;
    }
    if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      why = "lock " + name + " is not the user's and cannot be removed: " + error_text(errno);
      return -1;
    }
  }
  why = "lock " + name + " keeps being replaced";
  return -1;
}

// Sends all of `bytes` before `deadline`.
bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left));
      continue;
    }
    return false;
  }
  return true;
}

// Waits until the peer closes (it has read the forward), at most until `deadline`.
bool wait_closed(int fd, Clock::time_point deadline) {
  for (;;) {
    char c;
    ssize_t n = recv(fd, &c, 1, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

}  // namespace

struct SingleInstance::State {
  bool first = true;
  std::string notice;
  InstanceRules rules;
  int dir = -1;
  int lock = -1;
  int listener = -1;
  std::string socket_name;
  int wake[2] = {-1, -1};
  std::thread reader;

  ~State() {
    if (reader.joinable()) {
      char c = 1;
      while (write(wake[1], &c, 1) < 0 && errno == EINTR) {
      }
      reader.join();
    }
    if (listener >= 0) {
      unlinkat(dir, socket_name.c_str(), 0);
      close(listener);
    }
    for (int fd : {wake[0], wake[1], lock, dir})
      if (fd >= 0) close(fd);
  }

  void read_forwards(const Callback& on_forward, const Post& post);
};

void SingleInstance::State::read_forwards(const Callback& on_forward, const Post& post) {
  struct Connection {
    int fd;
    std::string bytes;
    Clock::time_point deadline;
  };
  std::vector<Connection> open;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({wake[0], POLLIN, 0});
    fds.push_back({listener, POLLIN, 0});
    const std::size_t first_connection = fds.size();
    int timeout = -1;
    Clock::time_point now = Clock::now();
    for (const Connection& c : open) {
      fds.push_back({c.fd, POLLIN, 0});
      auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      int ms = left < 0 ? 0 : static_cast<int>(left);
      if (timeout < 0 || ms < timeout) timeout = ms;
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;

    now = Clock::now();
    for (std::size_t i = open.size(); i-- > 0;) {
      Connection& c = open[i];
      bool complete = false, drop = false;
      if (fds[first_connection + i].revents != 0) {
        char buf[4096];
        for (;;) {
          ssize_t n = recv(c.fd, buf, sizeof buf, 0);
          if (n > 0) {
            c.bytes.append(buf, static_cast<std::size_t>(n));
            if (c.bytes.size() > kMaxForward) drop = true;
            if (drop) break;
            continue;
          }
          if (n == 0) complete = true;
          else if (errno == EINTR) continue;
          else if (errno != EAGAIN && errno != EWOULDBLOCK) drop = true;
          break;
        }
      }
      if (!complete && now >= c.deadline) drop = true;
      if (complete && !drop) {
        if (auto start = decode_forward(c.bytes)) {
          try {
            post([on_forward, s = std::move(*start)]() mutable { on_forward(std::move(s)); });
          } catch (...) {
            // Nothing could be handed over: this forward is lost, the window stays as it is.
          }
        }
      }
      if (complete || drop) {
        close(c.fd);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }

    if ((fds[1].revents & POLLIN) != 0) {
      for (;;) {
        int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) break;
        // Somebody else's peer, or one more than the cap: closed at once, nothing read.
        if (!peer_is_us(c) || open.size() >= rules.max_connections) {
          close(c);
          continue;
        }
        try {
          open.push_back({c, {}, Clock::now() + rules.delivery});
        } catch (...) {
          close(c);
        }
      }
    }
  }
  for (const Connection& c : open) close(c.fd);
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::~SingleInstance() = default;

bool SingleInstance::is_first() const { return state_->first; }
const std::string& SingleInstance::notice() const { return state_->notice; }

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(
    std::string_view identifier, const std::filesystem::path& work_dir, const InstanceRules& rules) {
  auto st = std::make_unique<State>();
  st->rules = rules;
  const std::string base = std::string(identifier) + "-" + std::to_string(geteuid());
  st->socket_name = base + ".sock";
  const std::string lock_name = base + ".lock";
  auto alone = [&](const std::string& why) {
    st->first = true;
    st->notice += (st->notice.empty() ? "" : "; ") + why + "; running without the single instance";
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(st)));
  };

  // The place: the runtime folder, else the working folder, whichever is the user's own first.
  std::vector<std::pair<std::string, std::filesystem::path>> places;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt != nullptr && rt[0] == '/')
    places.emplace_back("XDG_RUNTIME_DIR", rt);
  places.emplace_back("the working folder", work_dir.empty() ? std::filesystem::path(".") : work_dir);
  for (const auto& [what, path] : places) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::optional<std::string> problem;
    if (fd < 0) problem = error_text(errno);
    else problem = folder_problem(fd);
    if (!problem) {
      st->dir = fd;
      break;
    }
    if (fd >= 0) close(fd);
    st->notice += (st->notice.empty() ? "" : "; ") + what + " " + path.string() + " is not used: " + *problem;
  }
  if (st->dir < 0) return alone("no folder of the user's own for the single instance");

  std::string why;
  st->lock = open_lock(st->dir, lock_name, why);
  if (st->lock < 0) return alone(why);
  if (flock(st->lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return alone("lock " + lock_name + ": " + error_text(errno));
    st->first = false;  // another start of this user holds it
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(st)));
  }

  // First: whatever is left at the socket's name is stale or not ours; the lock makes it ours.
  if (unlinkat(st->dir, st->socket_name.c_str(), 0) != 0 && errno != ENOENT)
    return alone("socket " + st->socket_name + " cannot be replaced: " + error_text(errno));
  sockaddr_un a{};
  socklen_t len = 0;
  if (!fill_address(fd_path(st->dir, st->socket_name), a, len)) return alone("socket name too long");
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return std::unexpected("single instance: socket: " + error_text(errno));
  if (bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    std::string e = error_text(errno);
    close(s);
    return alone("socket " + st->socket_name + ": " + e);
  }
  st->listener = s;
  fchmodat(st->dir, st->socket_name.c_str(), 0600, 0);
  if (::listen(s, 16) != 0) return std::unexpected("single instance: listen: " + error_text(errno));
  if (pipe2(st->wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return std::unexpected("single instance: pipe: " + error_text(errno));
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(st)));
}

void SingleInstance::listen(Callback on_forward, Post post) {
  State& st = *state_;
  if (st.listener < 0 || st.reader.joinable()) return;
  st.reader = std::thread([&st, on_forward = std::move(on_forward), post = std::move(post)] {
    try {
      st.read_forwards(on_forward, post);
    } catch (...) {
      // Out of memory on this thread: later starts are no longer heard; the window goes on.
    }
  });
}

bool SingleInstance::forward(const ForwardedStart& start) const {
  const State& st = *state_;
  if (st.first || st.dir < 0) return false;
  sockaddr_un a{};
  socklen_t len = 0;
  if (!fill_address(fd_path(st.dir, st.socket_name), a, len)) return false;
  const std::string bytes = encode_forward(start);
  for (int attempt = 0; attempt < st.rules.attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(st.rules.interval);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
      close(fd);
      continue;
    }
    // Only the user's own first instance is told anything.
    bool delivered = false;
    if (peer_is_us(fd)) {
      auto deadline = Clock::now() + st.rules.delivery;
      delivered = send_all(fd, bytes, deadline) && shutdown(fd, SHUT_WR) == 0 && wait_closed(fd, deadline);
    }
    close(fd);
    return delivered;
  }
  return false;
}

ForwardedStart this_start() {
  ForwardedStart start;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = all.find('\0');
  while (at != std::string::npos && at + 1 < all.size()) {
    std::size_t end = all.find('\0', at + 1);
    start.args.push_back(all.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
    at = end;
  }
  std::error_code ec;
  start.cwd = std::filesystem::current_path(ec).string();
  return start;
}

}  // namespace varnel::app
