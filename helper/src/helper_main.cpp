#include "helper_main.hpp"

#include <cstdio>
#include <filesystem>

#include "clock.hpp"
#include "digest/sha256.hpp"
#include "fatal_exit.hpp"
#include "helper_client/control.hpp"
#include "helper_client/frame.hpp"
#include "inject_step.hpp"
#include "launch/helper_log.hpp"
#include "os/file.hpp"
#include "pinned_folder.hpp"
#include "pipe_server.hpp"
#include "plain_file.hpp"
#include "process_exit.hpp"
#include "served_user.hpp"
#include "target_select.hpp"
#include "ticket_reader.hpp"
#include "ticket_source.hpp"
#include "transfer.hpp"
#include "watchdog.hpp"

namespace varnel::helper {

namespace {

constexpr int kExitNoWatchdog = 70;

[[noreturn]] void fail_with(const HelperError& e) { fatal_exit(e.code, e.detail); }

void send_error(ByteStream& pipe, const HelperError& e) {
  (void)write_control(pipe, control::Result{"error", e.code, e.detail});
}

}  // namespace

int helper_main(std::span<const std::string> args) {
  if (args.size() != 2) {
    std::fputs("usage: varnel-helper <ticket.json>\n", stderr);
    std::fflush(stderr);
    return kExitUsage;
  }
  const std::filesystem::path ticket_path = os::path_from_utf8(args[1]);
  // The one user this run works for; nothing of anybody else's is read, written or let in.
  auto user = served_user();
  if (!user) fail_with(user.error());
  // The ticket's folder (the directory the application works in) is taken once, here, and held:
  // the ticket, the helper log and a file target are opened by their names in it, so nothing
  // done to the paths afterwards can move where the helper reads or writes. Without the folder,
  // or when it is not the user's alone, there is nowhere safe for the log either.
  auto folder = PinnedFolder::open(folder_of(ticket_path));
  if (!folder) fatal_exit("RK-HELPER-PROTOCOL", "read ticket: " + folder.error().text());
  if (auto mine = check_ticket_folder(*folder, *user); !mine) fail_with(mine.error());
  set_helper_log(*folder, helper_log_path(ticket_path).filename());

  const std::filesystem::path ticket_name = ticket_path.filename();
  auto read = read_ticket_file(*folder, ticket_name, *user);
  if (!read) fail_with(read.error());
  (void)remove_plain_file(*folder, ticket_name);
  if (read->too_large) fatal_exit("RK-HELPER-PROTOCOL", "parse ticket: ticket too large");

  auto parsed = parse_ticket(read->text);
  if (!parsed) fatal_exit("RK-HELPER-PROTOCOL", "parse ticket: " + parsed.error());
  const Ticket& ticket = *parsed;
  if (ticket_expired(ticket.issued_at_unix, ticket.ttl_secs, unix_clock())) {
    fatal_exit("RK-HELPER-PROTOCOL", "ticket expired");
  }
  if (!start_watchdog(ticket.issued_at_unix + ticket.ttl_secs, ticket.parent_pid)) {
    std::fputs("varnel-helper: internal failure: cannot start the watchdog thread\n", stderr);
    exit_now(kExitNoWatchdog);
  }
  auto server = create_pipe_server(ticket.pipe_name, PipeAccess{user->uid});
  if (!server) fail_with(server.error());
  PipeServer& pipe = **server;
  if (auto r = wait_client(pipe); !r) fail_with(r.error());

  auto first = read_frame(pipe);
  if (!first) fatal_exit("RK-HELPER-PROTOCOL", "read hello: " + first.error().display());
  if (first->kind != kFrameControl) fatal_exit("RK-HELPER-PROTOCOL", "first frame must be control");
  auto hello = parse_control(first->payload);
  if (!hello) fatal_exit("RK-HELPER-PROTOCOL", "parse hello: " + hello.error().display());
  auto* h = std::get_if<control::Hello>(&*hello);
  if (h == nullptr) fatal_exit("RK-HELPER-PROTOCOL", "expected Hello");
  if (sha256_hex(h->token) != ticket.token_hash) {
    HelperError denied{"RK-HELPER-DENIED", "token hash mismatch"};
    send_error(pipe, denied);
    fail_with(denied);
  }

  auto opened = open_target(ticket, *folder, *user);
  if (!opened) {
    send_error(pipe, opened.error());
    fail_with(opened.error());
  }
  if (auto r = write_control(pipe, control::Ready{}); !r) {
    opened->target.reset();
    fatal_exit("RK-HELPER-PROTOCOL", "send ready: " + r.error().display());
  }
  transfer_started.store(true, std::memory_order_relaxed);

  auto done = run_transfer(ticket.expect_bytes, pipe, *opened->target, opened->alignment, fat_injector());
  if (!done) {
    send_error(pipe, done.error());
    opened->target.reset();
    fail_with(done.error());
  }
  (void)write_control(pipe, control::Result{"ok", std::nullopt, std::nullopt});
  opened->target.reset();
  return kExitOk;
}

}  // namespace varnel::helper
