#pragma once
// The release manifest: {version, pub_date, notes, min_version, files, rollback}, at most 1 MiB.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "json/read.hpp"
#include "json/value.hpp"
#include "os/io_error.hpp"

namespace varnel::update {

inline constexpr std::size_t kManifestMaxBytes = 1'048'576;

// One installer artifact.
struct ManifestFile {
  std::string url;
  std::string sha256;  // lower case once the manifest has been read
  std::uint64_t size = 0;
  bool operator==(const ManifestFile&) const = default;
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> pub_date;
  std::optional<std::string> notes;
  std::optional<std::string> min_version;
  std::map<std::string, ManifestFile> files;  // platform key -> artifact, keys in byte order
  std::optional<json::Value> rollback;        // kept as given; nothing reads it
};

// The JSON reading of the record alone (object or array form), no further checks.
json::ReadResult<UpdateManifest> parse_manifest_json(std::string_view text);

// Size limit, JSON reading, digests lower-cased, version texts and a non-empty "files" checked.
Result<UpdateManifest> parse_update_manifest(std::string_view text);

// "RK-UPD-MANIFEST" with the detail.
CoreError manifest_error(std::string detail);
// "RK-UPD-MANIFEST" "manifest min_version not semver: <text>".
CoreError min_version_error(std::string_view min_version);
// "RK-UPD-MANIFEST" "manifest not utf8: <where the first bad sequence is>"; nullopt for valid text.
std::optional<CoreError> manifest_utf8_error(std::string_view bytes);
// "RK-DL-IO" with the operating system's text.
CoreError update_io_error(const os::IoError& e);

}  // namespace varnel::update
