#pragma once
// Making the ticket for one write: a fresh token and ID, the ticket file in the working
// directory (created protected), and removing it again. On Linux the private folder of the
// pipe's socket is made with the ticket and removed with it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "enumerate/device.hpp"
#include "error/error.hpp"
#include "launch/ticket.hpp"

namespace varnel {

inline constexpr std::uint64_t kTicketTtlSecs = 300;

struct PreparedTicket {
  Ticket ticket;
  std::filesystem::path ticket_path;  // absolute: <work dir>/ticket-<ID>.json
  std::string token;                  // 64 lowercase hex characters; never written to disk
  std::string pipe_name;
};

// Whole seconds since 1970 of a clock reading; 0 for a reading before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);

// Failures: RK-DL-IO "work dir: ..." / "ticket: ..."; RK-HELPER-PROTOCOL "rng: ...".
Result<PreparedTicket> prepare_helper_ticket(const std::filesystem::path& work_dir, const Device& device,
                                             TicketMode mode, std::uint64_t expect_bytes,
                                             std::string_view expect_uncompressed_sha256);

// Deletes the ticket file; a failure (the helper already deleted it) is ignored.
void remove_ticket_file(const PreparedTicket& prepared);

}  // namespace varnel
