#pragma once
// Release version texts such as "0.5.3", "v1.2" or "1.2.3-beta+7" as comparable triples.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace varnel::update {

struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// White space trimmed, every leading lower-case 'v' dropped, anything from the first '-' or '+'
// ignored; then one to three '.'-separated runs of decimal digits (missing parts count as 0).
// Absent when the text is no such version.
std::optional<VersionTriple> parse_version_triple(std::string_view text);

}  // namespace varnel::update
