/*
 * Serves scripted HTTP answers on a loopback port, with one thread accepting and one more for each
 * connection it takes. A connection thread reads a single request, records it, copies the matching
 * route, sends the status line and headers, then sends the body in blocks until the end, a stall
 * or a cut. The mutex guards the routes, the recorded requests, the connection list and the stop
 * flag, and is released while a thread reads from or sends to its client. Stopping sets the flag,
 * wakes whatever is blocked and joins the threads.
 */
#include "support/http_test_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socket_t = SOCKET;
static constexpr socket_t kBad = INVALID_SOCKET;
static void close_socket(socket_t s) { closesocket(s); }
static void shutdown_socket(socket_t s) { shutdown(s, SD_BOTH); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_t = int;
static constexpr socket_t kBad = -1;
static void close_socket(socket_t s) { ::close(s); }
static void shutdown_socket(socket_t s) { ::shutdown(s, SHUT_RDWR); }
#endif

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace varnel::testing {

// Shared by the serving thread and stop(). `closed` is read and written under mu_, so stop() never
// shuts down a socket number that was already closed and perhaps handed out again.
struct HttpTestServer::Conn {
  socket_t sock;
  bool closed = false;
};

namespace {

#ifdef _WIN32
struct WinsockInit {
  WinsockInit() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  }
};
#endif

// send() may take fewer bytes than offered, so this loops until all are gone. The 1 MiB cap keeps
// each length within an int. False means the connection is no longer usable.
bool send_all(socket_t s, const char* p, std::size_t n) {
  while (n > 0) {
    int chunk = static_cast<int>(std::min<std::size_t>(n, 1 << 20));
#ifdef _WIN32
    int w = ::send(s, p, chunk, 0);
#else
    // Without MSG_NOSIGNAL, a client that hangs up mid-body would end the whole test process with
    // SIGPIPE.
    ssize_t w = ::send(s, p, static_cast<std::size_t>(chunk), MSG_NOSIGNAL);
#endif
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::string lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::string trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t");
  std::size_t b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A TCP socket bound to a free loopback port, not yet listening; `port` receives the port.
socket_t bound_loopback_socket(const char* who, std::uint16_t& port) {
#ifdef _WIN32
  static WinsockInit init;
#endif
  socket_t s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kBad) throw std::runtime_error(std::string(who) + ": socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname then reads back which one it was.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close_socket(s);
    throw std::runtime_error(std::string(who) + ": bind failed");
  }
  port = ntohs(a.sin_port);
  return s;
}

}  // namespace

HttpTestServer::HttpTestServer() {
  socket_t s = bound_loopback_socket("test server", port_);
  // Listening starts before the thread does, so a client can connect as soon as the constructor
  // returns.
  if (::listen(s, 16) != 0) {
    close_socket(s);
    throw std::runtime_error("test server: listen failed");
  }
  listener_ = static_cast<std::intptr_t>(s);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() { stop(); }

ClosedPort::ClosedPort() { sock_ = static_cast<std::intptr_t>(bound_loopback_socket("closed port", port_)); }

ClosedPort::~ClosedPort() { close_socket(static_cast<socket_t>(sock_)); }

std::string ClosedPort::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    stopping_ = true;
    for (auto& c : conns_) {
      // The shutdown wakes a thread blocked in recv or send; that thread then closes the socket
      // itself through finish().
      if (!c->closed) shutdown_socket(c->sock);
    }
    // The threads are joined outside the lock, because each needs mu_ in finish() before it can
    // end.
    threads.swap(threads_);
  }
  cv_.notify_all();
  socket_t l = static_cast<socket_t>(listener_);
  shutdown_socket(l);
  close_socket(l);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lk(mu_);
    for (auto& t : threads_) threads.push_back(std::move(t));
    threads_.clear();
  }
  for (auto& t : threads) t.join();
}

void HttpTestServer::set(const std::string& path, Route route) {
  std::lock_guard lk(mu_);
  routes_[path] = std::move(route);
}

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> HttpTestServer::requests() const {
  std::lock_guard lk(mu_);
  return seen_;
}

void HttpTestServer::clear_requests() {
  std::lock_guard lk(mu_);
  seen_.clear();
}

void HttpTestServer::accept_loop() {
  for (;;) {
    socket_t s = ::accept(static_cast<socket_t>(listener_), nullptr, nullptr);
    std::lock_guard lk(mu_);
    // Checked under the lock that stop() sets the flag with: a new connection is either listed in
    // time for stop() to shut it down, or closed here.
    if (s == kBad || stopping_) {
      if (s != kBad) close_socket(s);
      return;
    }
    auto c = std::make_shared<Conn>();
    c->sock = s;
    conns_.push_back(c);
    threads_.emplace_back([this, c] { serve(c); });
  }
}

void HttpTestServer::serve(std::shared_ptr<Conn> c) {
  auto finish = [&] {
    std::lock_guard lk(mu_);
    if (!c->closed) {
      c->closed = true;
      shutdown_socket(c->sock);
      close_socket(c->sock);
    }
  };
  // One request per connection.
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    int n = static_cast<int>(::recv(c->sock, buf, sizeof buf, 0));
    if (n <= 0) return finish();
    head.append(buf, static_cast<std::size_t>(n));
    if (head.size() > 65536) return finish();
  }
  SeenRequest req;
  {
    std::size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    std::size_t sp1 = line.find(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4,
    // "/a".
    std::size_t sp2 = line.find(' ', sp1 + 1);
    req.method = line.substr(0, sp1);
    req.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = eol + 2;
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      if (e == pos || e == std::string::npos) break;
      std::string h = head.substr(pos, e - pos);
      std::size_t colon = h.find(':');
      // A repeated header keeps its last value.
      if (colon != std::string::npos) req.headers[lower(h.substr(0, colon))] = trim(h.substr(colon + 1));
      pos = e + 2;
    }
  }
  Route route;
  bool found = false;
  {
    std::lock_guard lk(mu_);
    // Recorded before any delay or answer, so requests for unknown paths show up too.
    seen_.push_back(req);
    auto it = routes_.find(req.path);
    if (it != routes_.end()) {
      // A copy, so a later set() does not change an answer under way.
      route = it->second;
      found = true;
    }
  }
  if (route.header_delay.count() > 0) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, route.header_delay, [&] { return stopping_; });
  }
  const std::uint64_t size = route.generate ? route.generated_size : route.body.size();
  auto fill = [&](std::uint64_t off, char* out, std::size_t n) {
    if (route.generate) route.generate(off, out, n);
    else std::memcpy(out, route.body.data() + off, n);
  };

  int status = 200;
  std::uint64_t from = 0;
  std::string extra;
  if (!found) {
    status = 404;
  } else if (route.redirect_to) {
    status = 302;
    extra = "Location: " + *route.redirect_to + "\r\n";
  } else if (route.status) {
    status = *route.status;
  } else {
    auto range = req.headers.find("range");
    if (route.honour_range && range != req.headers.end() && range->second.starts_with("bytes=")) {
      // stoull stops at the dash, so only the start counts: "bytes=100-199" of a 1000-byte body is
      // answered with 100-999/1000.
      from = std::stoull(range->second.substr(6));
      if (from >= size) {
        status = 416;
        extra = "Content-Range: bytes */" + std::to_string(size) + "\r\n";
      } else {
        status = 206;
        extra = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                std::to_string(size) + "\r\n";
      }
    } else if (route.partial_without_range) {
      status = 206;
      extra = "Content-Range: bytes 0-" + std::to_string(size == 0 ? 0 : size - 1) + "/" + std::to_string(size) + "\r\n";
    }
  }
  // A route's own status of 200 or 206 still carries the whole body; other statuses go out empty.
  const bool has_body = status == 200 || status == 206;
  const std::uint64_t body_len = has_body ? size - from : 0;
  std::string resp = "HTTP/1.1 " + std::to_string(status) + (status < 300 ? " OK" : " Answer") + "\r\n";
  resp += extra;
  if (!route.omit_length) {
    // A stated length changes only this header, not how many bytes are sent.
    resp += "Content-Length: " + std::to_string(route.stated_length.value_or(body_len)) + "\r\n";
  }
  resp += "Connection: close\r\n\r\n";
  if (!send_all(c->sock, resp.data(), resp.size())) return finish();

  std::uint64_t limit = body_len;
  if (route.stall_after) limit = std::min(limit, *route.stall_after);
  if (route.cut_after) limit = std::min(limit, *route.cut_after);
  std::vector<char> chunk(kGeneratedBlock);
  // With `from` 100 and 300000 bytes to send, the blocks are 262144 bytes at offset 100 and 37856
  // at 262244.
  for (std::uint64_t sent = 0; sent < limit;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - sent));
    fill(from + sent, chunk.data(), n);
    if (!send_all(c->sock, chunk.data(), n)) return finish();
    sent += n;
  }
  // The earlier limit decides, and a tie closes. Stall 50 with cut 100 goes silent after 50 bytes
  // and holds the connection until stop(); stall 100 with cut 50 closes after 50. A stall at or
  // past the end has no effect.
  if (route.stall_after && *route.stall_after < body_len && !(route.cut_after && *route.cut_after <= *route.stall_after)) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stopping_; });
  }
  finish();
}

}  // namespace varnel::testing
