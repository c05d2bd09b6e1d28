/*
 * Turns a version text into three numbers by stripping its decoration and then reading the
 * dot-separated parts.
 */
#include "update/version_triple.hpp"

#include <charconv>

#include "text/space.hpp"

namespace varnel::update {

namespace {

std::optional<std::uint64_t> read_part(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // A part too large for 64 bits is reported in ec, so it gives nothing instead of a wrapped
  // number.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<VersionTriple> parse_version_triple(std::string_view text) {
  std::string_view s = text::trim(text);
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  if (auto cut = s.find_first_of("-+"); cut != std::string_view::npos) s = s.substr(0, cut);

  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t count = 0;
  while (true) {
    if (count == 3) return std::nullopt;  // a fourth part, even an empty one
    const std::size_t dot = s.find('.');
    // Without a dot this takes the whole rest. "v1.2-rc" is cut to "1.2" and gives 1, 2, 0, while
    // "1." fails on its empty second part.
    auto n = read_part(s.substr(0, dot));
    if (!n) return std::nullopt;
    parts[count++] = *n;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

}  // namespace varnel::update
