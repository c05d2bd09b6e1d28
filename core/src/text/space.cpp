/*
 * Trims by narrowing a window from both ends, one decoded UTF-8 character at a time, and returns a
 * view into the caller's text.
 */
#include "text/space.hpp"

#include "text/utf8.hpp"

namespace varnel::text {

namespace {
// Length of the white-space character ending at `end` (exclusive), 0 when none.
std::size_t space_before(std::string_view s, std::size_t end) {
  // Steps back over at most three continuation bytes to find the lead byte. end must be above 0,
  // which trim ensures with e > b.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  auto d = decode_one(s, start);
  if (start + d.len != end || !d.scalar) return 0;
  return is_white_space(*d.scalar) ? d.len : 0;
}
}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto d = decode_one(s, b);
    if (!d.scalar || !is_white_space(*d.scalar)) break;
    b += d.len;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t len = space_before(s, e);
    if (len == 0) break;
    e -= len;
  }
  return s.substr(b, e - b);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }
bool is_blank_opt(const std::optional<std::string>& s) { return !s || is_blank(std::string_view(*s)); }

}  // namespace varnel::text
