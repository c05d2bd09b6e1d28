#pragma once
// A small blocking HTTP(S) client: one GET at a time, the response's status and stated length,
// and the body pulled in pieces. libcurl on Linux, WinHTTP on Windows.
//
// Defaults where the caller sets nothing: redirects are followed (at most 10), the platform's
// connect time-out, and a limit of 30 s on the wait for the response headers and, separately,
// on each read of the body. Only http and https URLs are fetched (also across redirects).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace varnel::http {

struct ClientOptions {
  // Limit for establishing the connection (name lookup, TCP and TLS); none = the platform's.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Limit on the wait for the response headers and, separately, on each body read.
  std::chrono::milliseconds read_timeout{30'000};
  // Redirects followed at most; 0 = none (a 3xx answer is given back as it is).
  int max_redirects = 10;
};

struct HttpError {
  std::string text;
  // The failure, or a failure that caused it, was a connection failure or a time-out.
  bool connect_or_timeout = false;
};

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // added request headers
};

class Response {
 public:
  virtual ~Response() = default;
  virtual int status() const = 0;
  // The body's exact length when the response states it.
  virtual std::optional<std::uint64_t> content_length() const = 0;
  // One read of up to buf.size() body bytes; 0 at the end of the body. Destroying the
  // response stops the transfer.
  virtual std::expected<std::size_t, HttpError> read(std::span<std::byte> buf) = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  // Sends a GET and waits for the response headers.
  virtual std::expected<std::unique_ptr<Response>, HttpError> get(const Request& request) = 0;
};

// The platform's client. Building may fail with a text.
std::expected<std::unique_ptr<Client>, std::string> make_client(const ClientOptions& options);

// How modules that take an HTTP client get one (tests hand in their own).
using ClientFactory = std::function<std::expected<std::unique_ptr<Client>, std::string>(const ClientOptions&)>;
inline ClientFactory platform_client_factory() { return &make_client; }

}  // namespace varnel::http
