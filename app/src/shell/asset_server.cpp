/*
 * Answers a page request in steps that can each end it: the path is resolved to a table entry, the
 * entry is decompressed, and the body leaves with its media type and policy. A failed step returns
 * its error instead of a partial response. The policy is built separately, by hashing the shell's
 * scripts into the configured text, and is handed in ready made.
 */
#include "shell/asset_server.hpp"

#include "digest/sha256.hpp"

namespace varnel::app::shell {
namespace {

// Three bytes become four characters of 6 bits each. A SHA-256 digest has 32 bytes: ten full
// groups give 40 characters, and the two bytes left over give three more and one "=", 44 in all.
std::string base64(const Sha256Digest& d) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= d.size(); i += 3) {
    unsigned v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (d.size() - i == 2) {
    unsigned v = (d[i] << 16) | (d[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  } else if (d.size() - i == 1) {
    unsigned v = d[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

}  // namespace

// The comparison is case-sensitive, and a key with no listed ending is served as plain bytes.
std::string_view mime_type_for(std::string_view key) {
  if (ends_with(key, ".html") || ends_with(key, ".htm")) return "text/html; charset=utf-8";
  if (ends_with(key, ".css")) return "text/css; charset=utf-8";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript; charset=utf-8";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".ico")) return "image/x-icon";
  if (ends_with(key, ".woff2")) return "font/woff2";
  if (ends_with(key, ".txt")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// The digest is taken over the exact script text, so the same bytes must reach the page or the
// browser will not match them.
std::string content_policy(std::string_view csp, const std::vector<std::string_view>& shell_scripts) {
  std::string digests;
  for (auto script : shell_scripts) {
    Sha256 h;
    h.update(script);
    digests += " 'sha256-" + base64(h.digest()) + "'";
  }
  std::string out(csp);
  if (digests.empty()) return out;
  auto at = out.find("script-src");
  // A new script-src takes the place of default-src for scripts, so 'self' is named along with the
  // digests to keep the page's own files allowed.
  if (at == std::string::npos) return out + "; script-src 'self'" + digests;
  auto end = out.find(';', at);
  // The digests go in at the end of the directive, before its semicolon: "script-src 'self';
  // img-src *" becomes "script-src 'self' 'sha256-...'; img-src *". Without a semicolon they go at
  // the end of the text.
  out.insert(end == std::string::npos ? out.size() : end, digests);
  return out;
}

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                  std::string_view policy) {
  const AssetEntry* entry = resolve_asset(table, request_path);
  if (entry == nullptr) return fail("RK-ASSET-MISSING", "no page in the asset table");
  auto body = decompress_asset(*entry);
  if (!body) return fail(body.error());
  // Key and type come from the entry found, not from the request, so a path answered with the
  // fallback page is still labelled as that page.
  return AssetResponse{std::string(entry->key), std::string(mime_type_for(entry->key)), std::move(*body),
                       std::string(policy)};
}

}  // namespace varnel::app::shell
