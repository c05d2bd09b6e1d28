/*
 * Collects a response's whole body into a string, giving an error instead of a partial text.
 */
#include <vector>

#include "http/client.hpp"

namespace varnel::http {

std::expected<std::string, HttpError> read_body(Response& response, std::size_t limit) {
  std::string out;
  std::vector<std::byte> buf(65536);
  for (;;) {
    auto n = response.read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    // out never exceeds limit, so the subtraction cannot wrap. With limit 100 and 60 held, 40 more
    // pass and 41 fail.
    if (*n > limit - out.size()) {
      return std::unexpected(HttpError{"response body larger than " + std::to_string(limit) + " bytes", false});
    }
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

}  // namespace varnel::http
