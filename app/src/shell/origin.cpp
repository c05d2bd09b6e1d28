/*
 * Takes page addresses apart as text: origin_of reduces one to a lower-case scheme and authority,
 * has_origin compares two on that basis, and url_path yields the decoded path used to look up an
 * asset.
 */
#include "shell/origin.hpp"

#include <cctype>

#include "text/hex_digit.hpp"

namespace varnel::app::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> origin_of(std::string_view url) {
  auto colon = url.find("://");
  // An address such as about:blank or ://x has no usable scheme part and so no origin.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, colon);
  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return std::nullopt;
  return lower(scheme) + "://" + lower(authority);
}

bool has_origin(std::string_view url, std::string_view origin) {
  auto o = origin_of(url);
  // `origin` is only lowered, not parsed, so it must have no trailing slash or path. An address
  // without an origin matches nothing.
  return o && *o == lower(origin);
}

std::string url_path(std::string_view url) {
  auto colon = url.find("://");
  std::string_view rest = colon == std::string_view::npos ? url : url.substr(colon + 3);
  if (colon != std::string_view::npos) {
    auto slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // The query is cut before decoding, so an encoded %3F stays in the path as a question mark.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Decoding happens once: %41 becomes A, while %2541 becomes %41. A '%' without two hex digits
    // after it is kept as it stands.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      int hi = text::hex_digit_value(rest[i + 1]), lo = text::hex_digit_value(rest[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += rest[i];
  }
  return out.empty() ? "/" : out;
}

}  // namespace varnel::app::shell
