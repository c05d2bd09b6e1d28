#include "commands/catalog_text.hpp"
#include "text/utf8.hpp"

namespace varnel::app {

std::optional<std::string> utf8_error_message(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    text::Decoded d = text::decode_one(bytes, i);
    if (d.scalar) {
      i += d.len;
      continue;
    }
    // A valid start whose sequence runs into the end of the bytes is cut short, not wrong.
    if (i + d.len == bytes.size() && lead >= 0xC2 && lead <= 0xF4) {
      return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    }
    return "invalid utf-8 sequence of " + std::to_string(d.len) + " bytes from index " + std::to_string(i);
  }
  return std::nullopt;
}

}  // namespace varnel::app
