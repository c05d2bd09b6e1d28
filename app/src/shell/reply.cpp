/*
 * Builds JSON text for answers: refuse quotes a plain message as a JSON string, and reply_envelope
 * wraps a result for the page.
 */
#include "shell/reply.hpp"

#include "json/write.hpp"

namespace varnel::app::shell {

Reply refuse(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return {false, std::move(out)};
}

std::string reply_envelope(const Reply& r) {
  std::string out = r.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
  // An empty text is not valid JSON, so it is sent as null: {"ok":true,"value":null}.
  out += r.json.empty() ? "null" : r.json;
  out += '}';
  return out;
}

}  // namespace varnel::app::shell
