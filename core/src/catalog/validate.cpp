/*
 * Decides whether a downloaded catalog text is acceptable. The text is parsed, then checked as a
 * whole for schema and age, then image by image, and the first broken rule ends the work with its
 * error. Images of other kinds pass through unchecked and unchanged, so callers can't assume their
 * URL, file name or digests are well formed.
 */
#include "catalog/validate.hpp"

#include <algorithm>
#include <limits>

#include "text/file_name.hpp"

namespace varnel {

namespace {

constexpr std::string_view kOs = "os";
constexpr std::string_view kFirmwareUpdate = "firmware-update";
constexpr std::uint64_t kFloorMargin = 2'147'483'648;  // 2 GiB above the disk image

bool is_validated_kind(std::string_view kind) { return kind == kOs || kind == kFirmwareUpdate; }

// The host is everything between the scheme and the next slash, or the whole rest without one. A
// port or user name therefore stays in the compared text: kMakerDownloadHost followed by ":443" is
// refused, as are upper-case spellings.
bool url_host_allowed(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  std::string_view rest = url.substr(scheme.size());
  std::string_view host = rest.substr(0, rest.find('/'));
  return std::ranges::find(kCatalogUrlHosts, host) != kCatalogUrlHosts.end();
}

bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  return std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

void lower_hex(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
}

// Saturates instead of wrapping, since a wrapped sum would turn a huge image into a tiny floor.
// For 1,073,741,824 bytes the floor is 3,221,225,472.
std::uint64_t media_floor(std::uint64_t uncompressed_bytes) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  return uncompressed_bytes > max - kFloorMargin ? max : uncompressed_bytes + kFloorMargin;
}

Status check_image(const Model& model, const ImageEntry& image) {
  constexpr std::string_view bad = "RK-CATALOG-BAD";
  if (image.format != "zip-single") return fail(bad, "unsupported format: " + image.format);
  if (!url_host_allowed(image.url)) return fail(bad, "url host not allowed: " + image.url);
  if (!text::is_portable_file_name(image.file)) return fail(bad, "bad file field: " + image.file);
  if (!is_hex_digest(image.sha256) || !is_hex_digest(image.uncompressed_sha256)) {
    return fail(bad, "bad sha256 field");
  }
  // Only "os" images are held to the floor; a firmware update may be larger than the model's
  // minimum medium.
  if (image.kind == kOs && model.min_media_bytes < media_floor(image.uncompressed_bytes)) {
    return fail(bad, "min_media_bytes below technical floor (uncompressed + 2GiB)");
  }
  return {};
}

}  // namespace

Result<Catalog> validate_catalog(std::string_view text, const std::optional<std::string>& last_generated_at) {
  auto parsed = parse_catalog_json(text);
  if (!parsed) return fail("RK-CATALOG-BAD", parsed.error().text());
  Catalog catalog = std::move(*parsed);

  // Schema 0 passes as well as 1.
  if (catalog.schema > 1) {
    return fail(CoreError::make("RK-CATALOG-SCHEMA").with_param("schema", std::to_string(catalog.schema)));
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), a prefix sorting first.
  if (last_generated_at && catalog.generated_at < *last_generated_at) {
    // A stamp equal to the last one is accepted, so the same catalog can be validated again.
    return fail(CoreError::make("RK-CATALOG-STALE")
                    .with_param("got", catalog.generated_at)
                    .with_param("last", *last_generated_at));
  }
  for (auto& model : catalog.models) {
    for (auto& image : model.images) {
      if (!is_validated_kind(image.kind)) continue;
      if (auto ok = check_image(model, image); !ok) return std::unexpected(ok.error());
    }
  }
  for (auto& model : catalog.models) {
    for (auto& image : model.images) {
      if (!is_validated_kind(image.kind)) continue;
      // The digest check lets both cases through, while hex_encode writes lower case; folding here
      // lets the two be compared as plain text.
      lower_hex(image.sha256);
      lower_hex(image.uncompressed_sha256);
    }
  }
  return catalog;
}

}  // namespace varnel
