#pragma once
// The whole update check: fetch the manifest, compare versions, choose this platform's artifact.

#include <functional>
#include <span>
#include <string_view>

#include "error/error.hpp"
#include "update/manifest.hpp"
#include "update/update_check.hpp"

namespace varnel::update {

using ManifestFetch = std::function<Result<UpdateManifest>(std::string_view url)>;

// With fetch_update_manifest and this build's platform keys. A manifest without a newer release
// still gives a PendingUpdate (its check says not available).
Result<PendingUpdate> check_for_update(std::string_view url, std::string_view running_version);
Result<PendingUpdate> check_for_update(std::string_view url, std::string_view running_version,
                                       const ManifestFetch& fetch, std::span<const std::string_view> keys);

}  // namespace varnel::update
