#pragma once
// The message the bridge posts for one call: {"cmd": name, "payload": <args>} or, for raw
// bytes, {"cmd": name, "bytes": [0..255, ...]}; an "id" when the transport answers by message.
// Read here once for every backend.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "shell/invoke.hpp"

namespace varnel::app::shell {

struct PageCall {
  std::string command;
  Payload payload;
  std::optional<std::uint64_t> id;  // set by transports that answer by message (web_message)
};

// A message that is not such an object gives the reader's message as the error text.
std::expected<PageCall, std::string> read_page_message(std::string_view text);

}  // namespace varnel::app::shell
