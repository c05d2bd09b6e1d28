#pragma once
// The check of a downloaded OS image archive against the catalog: exactly one entry, of the
// expected uncompressed size, whose uncompressed bytes hash to the expected SHA-256 text
// (exact text comparison). Logs "verify.start", then "verify.done" or "verify.fail".

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error/error.hpp"

namespace varnel {

Status verify_image(const std::filesystem::path& archive, std::uint64_t expected_size,
                    std::string_view expected_sha256);

}  // namespace varnel
