/*
 * Creates the ticket that a helper start needs, and takes its traces on disk away again. One
 * random ID ties the ticket, the pipe and the file name together, while the separate token stays
 * with the caller and only its hash enters the ticket. The pipe's place is made before the ticket
 * file, and remove_ticket_file undoes both.
 */
#include "launch/prepared_ticket.hpp"

#include <system_error>

#include "digest/hex.hpp"
#include "digest/sha256.hpp"
#include "error/try.hpp"
#include "helper_client/pipe_place.hpp"
#include "launch/current_process.hpp"
#include "launch/random.hpp"
#include "launch/ticket_file.hpp"
#include "os/file.hpp"

namespace varnel {

namespace {
std::string error_code_text(const std::error_code& ec) { return os::IoError{ec.value(), ec.message()}.text(); }
}  // namespace

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  // The cast drops the fraction towards zero, so half a second before 1970 gives 0; earlier
  // readings are negative and are clamped before they could wrap to a huge unsigned value.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

Result<PreparedTicket> prepare_helper_ticket(const std::filesystem::path& work_dir, const Device& device,
                                             TicketMode mode, std::uint64_t expect_bytes,
                                             std::string_view expect_uncompressed_sha256) {
  std::error_code ec;
  std::filesystem::create_directories(work_dir, ec);
  if (ec) return fail("RK-DL-IO", "work dir: " + error_code_text(ec));
  const std::filesystem::path dir = std::filesystem::absolute(work_dir, ec);
  if (ec) return fail("RK-DL-IO", "work dir: " + error_code_text(ec));

  PreparedTicket out;
  out.token = hex_encode(VARNEL_TRY(random_bytes(32)));
  // Sixteen bytes become 32 hex characters, which need no escaping in a pipe name or a file name.
  const std::string id = hex_encode(VARNEL_TRY(random_bytes(16)));

  Ticket& t = out.ticket;
  t.ticket_id = "qn-" + id;
  t.pipe_name = "\\\\.\\pipe\\varnel-" + id;
  t.issued_at_unix = unix_seconds(std::chrono::system_clock::now());
  t.parent_pid = current_process_id();
  t.token_hash = sha256_hex(out.token);
  t.device = ticket_device_from(device);
  t.ttl_secs = kTicketTtlSecs;
  t.user_uid = 0;
  t.mode = mode;
  t.expect_bytes = expect_bytes;
  t.expect_uncompressed_sha256 = std::string(expect_uncompressed_sha256);
  out.pipe_name = t.pipe_name;
  out.ticket_path = dir / os::path_from_utf8("ticket-" + id + ".json");

  std::string text;
  serialize_ticket(t, text);
  if (auto p = make_pipe_place(out.pipe_name); !p) return fail("RK-DL-IO", "pipe dir: " + p.error().text());
  if (auto w = create_protected_file(out.ticket_path, text); !w) {
    // Undoes the step above, so that a failed call does not leave the pipe's place behind.
    remove_pipe_place(out.pipe_name);
    return fail("RK-DL-IO", "ticket: " + w.error().text());
  }
  (void)protect_ticket_file(out.ticket_path);
  return out;
}

void remove_ticket_file(const PreparedTicket& prepared) {
  (void)os::remove_file(prepared.ticket_path);
  remove_pipe_place(prepared.pipe_name);
}

}  // namespace varnel
