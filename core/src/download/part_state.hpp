#pragma once
// The checkpoint kept beside a partial download, and where the partial files live.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/read.hpp"

namespace varnel {

struct PartState {
  std::string url;            // the download's URL, exactly as the caller gave it
  std::string sha256;         // the expected SHA-256, exactly as the caller gave it
  std::uint64_t downloaded = 0;  // bytes at the start of the part file that this covers
  std::string prefix_sha256;  // SHA-256 of those bytes, lowercase hex

  bool operator==(const PartState&) const = default;
};

// Object form {"url","sha256","downloaded","prefix_sha256"} (other keys skipped, repeats refused)
// or the array of the four values; only JSON white space may surround the value.
json::ReadResult<PartState> parse_part_state(std::string_view bytes);
// Compact JSON object, keys in declaration order.
std::string part_state_json(const PartState& s);

// D + ".part" and D + ".part" + ".state.json".
std::filesystem::path part_path(const std::filesystem::path& destination);
std::filesystem::path state_path(const std::filesystem::path& destination);

}  // namespace varnel
