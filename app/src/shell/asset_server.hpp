#pragma once
// Serving a request of the page from the asset table: the path resolved (the page as fallback),
// the entry decompressed, the media type from its name, and the content policy as a header.

#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.hpp"
#include "error/error.hpp"

namespace varnel::app::shell {

struct AssetResponse {
  std::string key;  // the table key served, e.g. "/index.html"
  std::string mime_type;
  std::string body;
  std::string content_policy;  // value of the Content-Security-Policy header
};

// `content_policy` is the full header value (see content_policy below).
Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                  std::string_view content_policy);

// "text/html; charset=utf-8", "text/css; charset=utf-8", "text/javascript; charset=utf-8", ...
std::string_view mime_type_for(std::string_view key);

// The configured policy with the digests of the shell's own page scripts added to script-src
// ('sha256-<base64>'), so the policy names every script the shell itself puts into the page.
std::string content_policy(std::string_view csp, const std::vector<std::string_view>& shell_scripts);

}  // namespace varnel::app::shell
