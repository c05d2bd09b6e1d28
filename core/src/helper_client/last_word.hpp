#pragma once
// The helper's last word: when a send to the helper fails, the helper has usually ended after
// telling why in a "result" error that still waits, unread, on the application's side of the
// pipe. That cause is what the user must read, not the broken pipe it left behind.

#include <chrono>
#include <cstddef>
#include <optional>

#include "error/error.hpp"
#include "helper_client/byte_stream.hpp"
#include "helper_client/wait_clock.hpp"

namespace varnel {

// How long and how much is read for it. The helper has normally closed its end already, so
// everything it sent is there at once; the bounds only keep a helper that goes on talking, or
// says nothing and keeps its end open, from holding the write up.
struct LastWordLimits {
  std::chrono::milliseconds time{2000};
  std::size_t bytes = 65536;
  WaitClock* clock = nullptr;  // system_wait_clock() when null
};

// Reads the helper's messages still waiting on the stream, within the limits, and gives the
// error of the first "result" whose status is not "ok" (its code and detail, as check_reply
// gives them). None when the stream ends, fails, runs out of time or bytes, or carries
// something that is not a message before such a result.
std::optional<CoreError> read_last_word(ByteStream& stream, const LastWordLimits& limits);

}  // namespace varnel
