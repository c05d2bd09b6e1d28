#pragma once
// The rules an installer artifact must meet before anything is downloaded from it.

#include <string_view>

#include "error/error.hpp"
#include "update/manifest.hpp"

namespace varnel::update {

// In this order: "https://" scheme (RK-UPD-URL), host one of the allowed download hosts byte for
// byte (RK-UPD-URL), 64 hexadecimal digits of SHA-256 (RK-UPD-MANIFEST), size above 0
// (RK-UPD-MANIFEST). `key` names the artifact in the messages.
Status check_manifest_file(std::string_view key, const ManifestFile& file);

}  // namespace varnel::update
