#pragma once
// Waiting for the started helper's pipe: connection rounds until the time limit, giving up a
// grace period after the helper was seen to exit; then checking that the pipe's server is the
// helper process that was started.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "helper_client/connect.hpp"
#include "helper_client/helper_link.hpp"
#include "helper_client/wait_clock.hpp"
#include "launch/helper_process.hpp"
#include "launch/prepared_ticket.hpp"

namespace varnel {

inline constexpr std::chrono::seconds kHelperConnectLimit{120};

struct WaitOptions {
  WaitClock* clock = nullptr;                     // system_wait_clock() when null
  std::chrono::milliseconds connect_round{15'000};
  std::chrono::milliseconds retry{100};           // pause between attempts and between rounds
  std::chrono::milliseconds grace{5'000};         // after the exit was seen
  std::chrono::milliseconds long_grace{30'000};   // the same, when the process asks for it
  PipeOpener opener;                              // open_system_pipe when empty
};

// "helper exited before pipe connect" / "pipe connect timeout" failures delete the ticket file
// first. A server other than the started helper: RK-HELPER-PROTOCOL
// "pipe server is not the started helper" (the link is closed, the ticket deleted).
// An elevation that failed before the helper ran, seen at the exit (Linux, pkexec): the failure
// the process reports for its exit code (RK-ELEVATION-DENIED, or RK-HELPER-PROTOCOL when nobody
// could ask), without the grace period.
Result<HelperLink> wait_helper_connected(const PreparedTicket& ticket, HelperProcess& helper,
                                         std::chrono::milliseconds limit, const WaitOptions& options = {});

// message + "; exit_code=E" + "; last_connect_error=F" + "; helper_log_tail=<last 800 bytes of
// the helper log, line ends as spaces, trimmed>", each part only when known and not empty.
std::string helper_failure_detail(std::string_view message, const std::filesystem::path& ticket_path,
                                  std::optional<std::int32_t> exit_code, std::string_view last_connect_error);

}  // namespace varnel
