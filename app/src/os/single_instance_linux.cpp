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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <thread>

#include "error/failure_text.hpp"
#include "log/log.hpp"
#include "os/single_instance.hpp"
#include "places/own_folder.hpp"

namespace varnel::app {

namespace {

constexpr std::size_t kMaxForward = 256 * 1024;
// The first instance's answer once it has taken a forward; a connection closed without it was
// not read.
constexpr char kTaken = 0x06;
// How long the listener rests after a failed accept or poll before it tries again.
constexpr std::chrono::milliseconds kRest{100};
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
  // On FUSE, owner and mode are the mounter's say: another user's mount is never the user's own.
  if (auto no = open_folder_mount_refusal(dir, geteuid())) return no;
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

enum class Answer { taken, closed_unread, none };

// Waits for the first instance's answer to a forward, at most until `deadline`.
Answer wait_taken(int fd, Clock::time_point deadline) {
  for (;;) {
    char c = 0;
    ssize_t n = recv(fd, &c, 1, 0);
    if (n > 0) return c == kTaken ? Answer::taken : Answer::closed_unread;
    if (n == 0) return Answer::closed_unread;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Answer::closed_unread;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Answer::none;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

// A log line of the listener; a line that cannot be made (out of memory) is dropped.
void log_listener(std::string_view event, std::string_view detail) noexcept {
  try {
    log_event("app", event, {{"detail", detail}});
  } catch (...) {
  }
}

void log_listener(std::string_view event, int err) noexcept {
  try {
    log_listener(event, error_text(err));
  } catch (...) {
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
  // Oldest first: when the cap is reached, the connection that has held its place longest goes.
  std::vector<Connection> open;
  std::vector<pollfd> fds;
  open.reserve(rules.max_connections + 1);
  fds.reserve(rules.max_connections + 3);
  Clock::time_point accept_again{};  // after a failed accept, the listener rests until then
  bool accept_failing = false, poll_failing = false;

  auto end_connection = [&](std::size_t i) {
    close(open[i].fd);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
  };
  // Reads what `c` has; true once the peer has ended its forward, false while more may come.
  // Sets `drop` for a broken or oversized connection; throws when memory runs out.
  auto read_some = [](Connection& c, bool& drop) {
    char buf[4096];
    for (;;) {
      ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        c.bytes.append(buf, static_cast<std::size_t>(n));
        if (c.bytes.size() > kMaxForward) drop = true;
        if (drop) return false;
        continue;
      }
      if (n == 0) return true;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) drop = true;
      return false;
    }
  };
  // Hands a complete forward to the main loop and tells the later start it was taken.
  auto hand_over = [&](Connection& c) {
    std::optional<ForwardedStart> start = decode_forward(c.bytes);
    if (!start) return;
    post([on_forward, s = std::move(*start)]() mutable { on_forward(std::move(s)); });
    const char taken = kTaken;
    (void)send(c.fd, &taken, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  };

  for (;;) {
    Clock::time_point now = Clock::now();
    const bool resting = now < accept_again;
    fds.clear();
    fds.push_back({wake[0], POLLIN, 0});
    fds.push_back({listener, static_cast<short>(resting ? 0 : POLLIN), 0});
    const std::size_t first_connection = fds.size();
    int timeout = -1;
    auto shorten = [&](Clock::time_point until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      int ms = left < 0 ? 0 : static_cast<int>(left);
      if (timeout < 0 || ms < timeout) timeout = ms;
    };
    if (resting) shorten(accept_again);
    for (const Connection& c : open) {
      fds.push_back({c.fd, POLLIN, 0});
      shorten(c.deadline);
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      // Nothing was waited for: rest, then wait again; said once while it lasts.
      if (!poll_failing) log_listener("app.instance_wait_failed", errno);
      poll_failing = true;
      std::this_thread::sleep_for(kRest);
      continue;
    }
    poll_failing = false;
    if (fds[0].revents != 0) break;

    now = Clock::now();
    for (std::size_t i = open.size(); i-- > 0;) {
      Connection& c = open[i];
      bool complete = false, drop = false;
      try {
        if (fds[first_connection + i].revents != 0) complete = read_some(c, drop);
        if (complete && !drop) hand_over(c);
      } catch (...) {
        // Out of memory for this forward: it is lost and the later start is not told it was taken.
        log_listener("app.instance_forward_lost", failure_text(std::current_exception()));
        drop = true;
      }
      if (!complete && now >= c.deadline) drop = true;
      if (complete || drop) end_connection(i);
    }

    if (!resting && (fds[1].revents & POLLIN) != 0) {
      for (;;) {
        int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // Out of descriptors or memory: the queued start waits while the listener rests.
            if (!accept_failing) log_listener("app.instance_accept_failed", errno);
            accept_failing = true;
            accept_again = Clock::now() + kRest;
          }
          break;
        }
        accept_failing = false;
        // Somebody else's peer: closed at once, nothing read.
        if (!peer_is_us(c)) {
          close(c);
          continue;
        }
        // One more than the cap: the newest is kept, the one that has waited longest is closed.
        if (!open.empty() && open.size() >= rules.max_connections) end_connection(0);
        open.push_back({c, {}, Clock::now() + rules.delivery});  // room was reserved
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
      return;
    } catch (...) {
      const std::string why = failure_text(std::current_exception());
      std::fprintf(stderr, "Varnel: later starts can no longer reach this instance: %s\n", why.c_str());
      log_listener("app.instance_unreachable", why);
    }
  });
}

namespace {

std::expected<void, std::string> deliver(const SingleInstance::State& st, const ForwardedStart& start) {
  if (st.first || st.dir < 0) return std::unexpected("no other instance of this user runs");
  sockaddr_un a{};
  socklen_t len = 0;
  if (!fill_address(fd_path(st.dir, st.socket_name), a, len)) return std::unexpected("socket name too long");
  const std::string bytes = encode_forward(start);
  // First reach the instance (`attempts` times `interval` apart); from the first connection on,
  // the forward has `delivery` to be taken. A connection closed unread is made again meanwhile.
  std::string why = "nothing listens";
  std::optional<Clock::time_point> deadline;
  bool closed_unread = false;
  for (int attempt = 0;; ++attempt) {
    if (deadline ? Clock::now() >= *deadline : attempt >= st.rules.attempts) return std::unexpected(why);
    if (attempt > 0) std::this_thread::sleep_for(st.rules.interval);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected("socket: " + error_text(errno));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
      why = "connect: " + error_text(errno);
      close(fd);
      continue;
    }
    // Only the user's own first instance is told anything.
    if (!peer_is_us(fd)) {
      close(fd);
      return std::unexpected("the instance listening is not the user's own");
    }
    if (!deadline) deadline = Clock::now() + st.rules.delivery;
    Answer answer = Answer::none;
    if (send_all(fd, bytes, *deadline) && shutdown(fd, SHUT_WR) == 0) answer = wait_taken(fd, *deadline);
    close(fd);
    if (answer == Answer::taken) return {};
    // A connection closed unread says more than the last one running out of time.
    if (answer == Answer::closed_unread) {
      why = "it closed the connection before it took the forward";
      closed_unread = true;
    } else if (!closed_unread) {
      why = "no answer within " + std::to_string(st.rules.delivery.count()) + " ms";
    }
  }
}

}  // namespace

bool SingleInstance::forward(const ForwardedStart& start, std::string* why) const {
  auto sent = deliver(*state_, start);
  if (!sent && why != nullptr) *why = std::move(sent.error());
  return sent.has_value();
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
