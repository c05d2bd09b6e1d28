#pragma once
// The outcome of an update check and the choice of this platform's installer artifact.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "update/manifest.hpp"

namespace varnel::update {

struct UpdateCheck {
  bool available = false;  // newer release, and an artifact of this platform chosen
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  bool forced = false;  // available, and the running version is below "min_version"
  std::optional<std::string> file_key;
  std::optional<std::uint64_t> size_bytes;
  bool operator==(const UpdateCheck&) const = default;
};

// Compact JSON, keys in the order of the fields, absent values as null.
std::string update_check_to_json(const UpdateCheck& check);

// Compares the manifest's version with the running one and, when it is newer, picks the first
// key of `keys` that the manifest offers and checks that artifact.
Result<UpdateCheck> select_platform_file(const UpdateManifest& manifest, std::string_view running_version,
                                         std::span<const std::string_view> keys);

// The manifest kept with its check between the check and the installation.
struct PendingUpdate {
  UpdateManifest manifest;
  UpdateCheck check;
};

}  // namespace varnel::update
