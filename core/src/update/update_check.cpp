/*
 * Decides whether a manifest offers this platform a newer release, and writes that decision as
 * JSON. The choice runs in stages: both versions must parse, the manifest's must be the greater,
 * and then the caller's keys are tried in order against the manifest's files. The result is filled
 * in along the way, so an answer without an update still carries the latest version, notes and
 * date.
 */
#include "update/update_check.hpp"

#include "json/write.hpp"
#include "update/artifact_check.hpp"
#include "update/platform.hpp"
#include "update/version_triple.hpp"

namespace varnel::update {

std::string update_check_to_json(const UpdateCheck& c) {
  json::Writer w;
  w.begin_object();
  w.key("available").boolean(c.available);
  w.key("current_version").string(c.current_version);
  w.key("latest_version").opt_string(c.latest_version);
  w.key("notes").opt_string(c.notes);
  w.key("pub_date").opt_string(c.pub_date);
  w.key("forced").boolean(c.forced);
  w.key("file_key").opt_string(c.file_key);
  w.key("size_bytes").opt_u64(c.size_bytes);
  w.end_object();
  return std::move(w).take();
}

Result<UpdateCheck> select_platform_file(const UpdateManifest& manifest, std::string_view running_version,
                                         std::span<const std::string_view> keys) {
  const auto running = parse_version_triple(running_version);
  if (!running) return fail(manifest_error("current version not semver: " + std::string(running_version)));
  const auto latest = parse_version_triple(manifest.version);
  if (!latest) return fail(manifest_error("manifest version not semver: " + manifest.version));

  UpdateCheck check;
  check.current_version = std::string(running_version);
  check.latest_version = manifest.version;
  check.notes = manifest.notes;
  check.pub_date = manifest.pub_date;
  // An equal or older release ends here as a success with available false, before keys or files
  // are looked at, so a platform without artifacts gets an error only when something newer exists.
  if (!(*latest > *running)) return check;

  if (keys.empty()) {
    return fail("RK-UPD-PLATFORM", "no installer artifact for this platform (os=" + std::string(platform_os()) +
                                       ", arch=" + std::string(platform_arch()) + ")");
  }
  for (std::string_view key : keys) {
    auto it = manifest.files.find(std::string(key));
    if (it == manifest.files.end()) continue;
    // The first key present decides: if its artifact fails the check, the whole selection fails
    // and later keys are not tried.
    if (auto ok = check_manifest_file(key, it->second); !ok) return fail(std::move(ok).error());
    bool forced = false;
    if (manifest.min_version) {
      const auto min = parse_version_triple(*manifest.min_version);
      if (!min) return fail(min_version_error(*manifest.min_version));
      // Running 1.2.0 with min_version 1.3.0 is forced; running 1.3.0 is not.
      forced = *running < *min;
    }
    check.available = true;
    check.forced = forced;
    check.file_key = std::string(key);
    check.size_bytes = it->second.size;
    return check;
  }
  std::string listed;
  for (std::string_view key : keys) {
    if (!listed.empty()) listed += ", ";
    listed += key;
  }
  return fail("RK-UPD-NOFILE", "manifest " + manifest.version + " has none of the platform files: " + listed);
}

}  // namespace varnel::update
