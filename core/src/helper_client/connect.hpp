#pragma once
// Connecting to the helper's pipe: attempts every 100 ms until a round of 15 s has passed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "helper_client/helper_link.hpp"
#include "helper_client/wait_clock.hpp"

namespace varnel {

struct PipeConnection {
  std::unique_ptr<ByteStream> stream;
  std::optional<std::uint32_t> server_pid;  // when the platform tells it
};

// One attempt to open the pipe by name.
using PipeOpener = std::function<os::IoResult<PipeConnection>(std::string_view pipe_name)>;

// open_pipe_client, then the server's process id.
os::IoResult<PipeConnection> open_system_pipe(std::string_view pipe_name);

struct ConnectOptions {
  WaitClock* clock = nullptr;                         // system_wait_clock() when null
  std::chrono::milliseconds round{15'000};            // one connection round
  std::chrono::milliseconds retry{100};               // pause after a failed attempt
  PipeOpener opener;                                  // open_system_pipe when empty
};

// The first attempt is made at once; the round's end is looked at only after a failed attempt,
// so the last failure is the one reported: RK-HELPER-PROTOCOL "connect pipe: " + its text.
Result<HelperLink> connect_helper_pipe(std::string_view pipe_name, const ConnectOptions& options = {});

}  // namespace varnel
