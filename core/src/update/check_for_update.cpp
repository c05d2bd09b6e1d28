/*
 * Chains the fetch and the choice of artifact, passing on the first error. The short overload only
 * supplies the real fetcher and platform keys.
 */
#include "update/check_for_update.hpp"

#include "update/fetch_manifest.hpp"
#include "update/platform.hpp"

namespace varnel::update {

Result<PendingUpdate> check_for_update(std::string_view url, std::string_view running_version) {
  return check_for_update(url, running_version, [](std::string_view u) { return fetch_update_manifest(u); },
                          platform_keys());
}

Result<PendingUpdate> check_for_update(std::string_view url, std::string_view running_version,
                                       const ManifestFetch& fetch, std::span<const std::string_view> keys) {
  auto manifest = fetch(url);
  if (!manifest) return fail(std::move(manifest).error());
  auto check = select_platform_file(*manifest, running_version, keys);
  if (!check) return fail(std::move(check).error());
  // The manifest is moved only after select_platform_file has read it. It travels with the check
  // because download_update looks up the check's file_key in it.
  return PendingUpdate{std::move(*manifest), std::move(*check)};
}

}  // namespace varnel::update
