#pragma once
// What the page receives for one call: its promise resolves or rejects with a JSON value.
// The shell's own refusals reject with a JSON string; a command's error rejects with {code, params}.

#include <functional>
#include <string>
#include <string_view>

namespace varnel::app::shell {

struct Reply {
  bool ok = false;
  std::string json;  // one complete JSON value

  bool operator==(const Reply&) const = default;
};

// Delivers exactly one reply to the caller. May be called from any thread.
using Responder = std::function<void(Reply)>;

inline Reply resolve(std::string json) { return {true, std::move(json)}; }
inline Reply reject(std::string json) { return {false, std::move(json)}; }
// A plain-text refusal: the text as a JSON string.
Reply refuse(std::string_view text);

// The envelope the transports carry back to the page: {"ok":true|false,"value":<json>}.
std::string reply_envelope(const Reply& r);

}  // namespace varnel::app::shell
