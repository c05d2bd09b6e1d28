/*
 * Builds the application's fixed configuration and parses strict three-part versions. app_context
 * puts one parsed version into both config and package.
 */
#include "config/app_config.hpp"

#include <charconv>

namespace varnel::app {

std::string SemVer::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    // Refuses leading zeros: in 0.05.3 the second part is a 0 followed by a digit, while a lone 0
    // passes.
    if (p == end || *p < '0' || *p > '9' || (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9'))
      return std::nullopt;
    auto r = std::from_chars(p, end, *parts[i]);
    // A number too large for unsigned ends here.
    if (r.ec != std::errc()) return std::nullopt;
    p = r.ptr;
  }
  if (p != end) return std::nullopt;
  return v;
}

AppContext app_context(const AssetTable& assets) {
  AppContext ctx;
  // main_window() calls front(), so this list must not be empty.
  ctx.config.windows.push_back(WindowSpec{});
  ctx.config.csp = std::string(kContentPolicy);
  auto version = parse_semver(kVersionText);  // fixed text: always parses
  ctx.config.version = *version;
  ctx.package.version = *version;
  ctx.package.description = std::string(kPackageDescription);
  // Only the address is kept, so the table must outlive the context.
  ctx.assets = &assets;
  auto grants = main_window_grants();
  ctx.grants.assign(grants.begin(), grants.end());
  return ctx;
}

}  // namespace varnel::app
