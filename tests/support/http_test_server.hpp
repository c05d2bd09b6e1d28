#pragma once
// A loopback HTTP/1.1 server for tests: serves bodies with scripted faults (ignored or honoured
// Range, a stall or a cut connection partway, a chosen status, a wrong Content-Length, a
// redirect, slow headers). Runs in the test process on 127.0.0.1 with an ephemeral port, so the
// same tests run natively and under Wine.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varnel::testing {

// A generated body is filled and sent in blocks of this size, counted from the first byte asked for.
inline constexpr std::size_t kGeneratedBlock = 256 * 1024;

struct Route {
  std::string body;
  // Large bodies without memory: size and a filler for [offset, offset + out.size()).
  std::uint64_t generated_size = 0;
  std::function<void(std::uint64_t offset, char* out, std::size_t n)> generate;

  bool honour_range = true;
  std::optional<int> status;  // answer this status with an empty body (404, 416, ...)
  bool partial_without_range = false;  // 206 with the whole body when no range was asked for
  std::optional<std::uint64_t> stall_after;  // send this many body bytes, then go silent
  std::optional<std::uint64_t> cut_after;    // send this many body bytes, then close
  std::optional<std::uint64_t> stated_length;  // Content-Length to state instead of the true one
  bool omit_length = false;  // no Content-Length; the end of the body is the closed connection
  std::optional<std::string> redirect_to;  // 302 with this Location
  std::chrono::milliseconds header_delay{0};  // wait before answering
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  void set(const std::string& path, Route route);
  std::string url(const std::string& path) const;
  std::uint16_t port() const { return port_; }
  std::vector<SeenRequest> requests() const;
  void clear_requests();
  // Closes every connection and stops serving; the destructor does it too.
  void stop();

 private:
  struct Conn;
  void accept_loop();
  void serve(std::shared_ptr<Conn> c);

  std::intptr_t listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  std::vector<SeenRequest> seen_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A loopback port bound by the test and never listened on: a connection to it is refused, and no
// other program (another test run included) can take the port while this object lives.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::string url(const std::string& path) const;
  std::uint16_t port() const { return port_; }

 private:
  std::intptr_t sock_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace varnel::testing
