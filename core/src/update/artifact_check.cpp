/*
 * Checks a manifest entry using only its own text and numbers, with no network access, and returns
 * at the first rule broken. download_update calls it before it creates a folder or transfers
 * anything.
 */
#include "update/artifact_check.hpp"

#include <algorithm>

#include "update/download_hosts.hpp"

namespace varnel::update {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

Status check_manifest_file(std::string_view key, const ManifestFile& file) {
  const std::string name = "file " + std::string(key);
  constexpr std::string_view kScheme = "https://";
  if (!file.url.starts_with(kScheme)) return fail("RK-UPD-URL", name + ": url not https");

  std::string_view rest = std::string_view(file.url).substr(kScheme.size());
  // The host is everything up to the next slash, or the whole rest without one. A port, a user
  // part or a capital letter therefore makes the comparison fail.
  const std::string_view host = rest.substr(0, rest.find('/'));
  if (std::ranges::find(kAllowedDownloadHosts, host) == kAllowedDownloadHosts.end()) {
    return fail("RK-UPD-URL", name + ": url host not allowed: " + file.url);
  }
  if (file.sha256.size() != 64 || !std::ranges::all_of(file.sha256, is_hex_digit)) {
    return fail("RK-UPD-MANIFEST", name + ": sha256 malformed");
  }
  if (file.size == 0) return fail("RK-UPD-MANIFEST", name + ": size is 0");
  return {};
}

}  // namespace varnel::update
