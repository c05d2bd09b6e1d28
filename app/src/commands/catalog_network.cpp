// The network branch. The body is read with a bound: past kCatalogMaxBytes the read stops, so
// a server sending without end costs at most the limit in memory.
#include <vector>

#include "commands/catalog_text.hpp"
#include "http/client.hpp"

namespace varnel::app {

namespace {

// Whole seconds, rounded down: 30,000 ms gives "30 s" and 1,500 ms gives "1 s".
std::string seconds(std::chrono::milliseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

// Tells just two kinds apart, at 500, so the caller passes nothing outside 400 to 599.
std::string status_text(int status, const std::string& url) {
  std::string kind = status < 500 ? "client error" : "server error";
  return "HTTP status " + kind + " (" + std::to_string(status) + ") for url (" + url + ")";
}

}  // namespace

Result<std::string> fetch_catalog_text(const CatalogSource& source) {
  using Clock = std::chrono::steady_clock;
  http::ClientOptions options;
  options.read_timeout = source.response_limit;
  options.max_redirects = 10;
  auto client = http::make_client(options);
  if (!client) return fail("RK-NET-OFFLINE", client.error());

  auto response = (*client)->get(http::Request{source.url, {}});
  if (!response) return fail("RK-NET-OFFLINE", response.error().text);
  http::Response& r = **response;
  if (r.status() >= 400 && r.status() <= 599) return fail("RK-NET-OFFLINE", status_text(r.status(), source.url));

  // The body's time starts once the response is here, so a slow answer uses up none of it. The
  // clock is read after each piece.
  const auto deadline = Clock::now() + source.body_limit;
  std::string body;
  std::vector<std::byte> buf(64 * 1024);
  for (;;) {
    auto n = r.read(buf);
    if (!n) return fail("RK-CATALOG-BAD", n.error().text);
    if (*n == 0) break;
    // Compared before appending, so body never passes the limit and the subtraction cannot wrap:
    // with 1,048,000 bytes held, a piece of 576 still fits and one of 577 fails.
    if (*n > kCatalogMaxBytes - body.size()) return fail("RK-CATALOG-BAD", "catalog too large");
    body.append(reinterpret_cast<const char*>(buf.data()), *n);
    if (Clock::now() > deadline) {
      return fail("RK-CATALOG-BAD", "operation timed out: body not read within " + seconds(source.body_limit));
    }
  }
  // Checked on the whole body, because a character may be split between two reads.
  if (auto bad = utf8_error_message(body)) return fail("RK-CATALOG-BAD", std::move(*bad));
  return body;
}

}  // namespace varnel::app
