/*
 * Reads the manifest into memory in blocks under a fixed size limit, then hands the complete text
 * to the parser. Each stage returns its own error at once, so parsing only sees a body that
 * arrived whole and is valid UTF-8.
 */
#include "update/fetch_manifest.hpp"

#include <vector>

namespace varnel::update {

using namespace std::chrono_literals;

Result<UpdateManifest> fetch_update_manifest(std::string_view url) {
  return fetch_update_manifest(url, http::platform_client_factory());
}

Result<UpdateManifest> fetch_update_manifest(std::string_view url, const http::ClientFactory& make_client) {
  http::ClientOptions options;
  options.connect_timeout = 10s;
  options.read_timeout = 30s;
  options.max_redirects = 0;
  auto client = make_client(options);
  if (!client) return fail(manifest_error("http client build failed: " + client.error()));

  auto response = (*client)->get(http::Request{std::string(url), {}});
  if (!response) {
    return fail(response.error().connect_or_timeout ? "RK-NET-OFFLINE" : "RK-UPD-MANIFEST", response.error().text);
  }
  http::Response& r = **response;
  if (r.status() != 200) {
    const std::string n = std::to_string(r.status());
    return fail(manifest_error("manifest http status " + n).with_param("status", n));
  }
  // Refuses an oversized answer before reading it. The length may be absent, so the loop below
  // counts the body as well.
  if (auto stated = r.content_length(); stated && *stated > kManifestMaxBytes) {
    return fail(manifest_error("manifest too large"));
  }

  std::string body;
  std::vector<std::byte> buf(64 * 1024);
  while (true) {
    auto n = r.read(buf);
    if (!n) return fail(manifest_error(n.error().text));
    if (*n == 0) break;
    // Subtracting cannot wrap, since body never grows past the limit; a body of exactly
    // kManifestMaxBytes still passes.
    if (*n > kManifestMaxBytes - body.size()) return fail(manifest_error("manifest too large"));
    body.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  // Checked on the whole body, because a character may be split between two reads.
  if (auto bad = manifest_utf8_error(body)) return fail(std::move(*bad));
  return parse_update_manifest(body);
}

}  // namespace varnel::update
