#pragma once
// One call of the page, as a window backend hands it to the router.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "shell/reply.hpp"

namespace varnel::app::shell {

// The call's arguments: normally the JSON text of an object of named arguments; the bridge also
// carries raw bytes when the page passes an ArrayBuffer or a typed array.
struct JsonPayload {
  std::string text;
};
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};
using Payload = std::variant<JsonPayload, BytesPayload>;

struct InvokeRequest {
  std::string command;
  Payload payload = JsonPayload{"{}"};
  Responder respond;
};

// Where a call comes from: the label of the calling window and whether its page is one of our
// own (served from the asset table) or a page of a foreign origin.
struct CallSource {
  std::string window_label;
  bool own_origin = false;
};

}  // namespace varnel::app::shell
