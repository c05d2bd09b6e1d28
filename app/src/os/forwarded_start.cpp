/*
 * Packs a start into null-terminated parts, directory first and arguments after it, and unpacks
 * them again; "/a" with "x" and "y" becomes "/a\0x\0y\0".
 */
#include "os/single_instance.hpp"

namespace varnel::app {

std::string encode_forward(const ForwardedStart& start) {
  std::string out = start.cwd;
  out += '\0';
  for (const std::string& a : start.args) {
    out += a;
    out += '\0';
  }
  return out;
}

std::optional<ForwardedStart> decode_forward(std::string_view bytes) {
  // The required final null means that find below always succeeds.
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  ForwardedStart start;
  bool first = true;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\0', at);
    std::string part(bytes.substr(at, end - at));
    if (first) {
      start.cwd = std::move(part);
      first = false;
    } else {
      // Two nulls in a row give an empty argument, which is kept.
      start.args.push_back(std::move(part));
    }
    at = end + 1;
  }
  return start;
}

}  // namespace varnel::app
