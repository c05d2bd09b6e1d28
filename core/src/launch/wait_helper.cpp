/*
 * Turns a started helper into a connected link, or into one error that explains why none came.
 * Each round tries the pipe first, then looks for an exit, then at the deadline, so a link that
 * can be had wins over both. Failures go through give_up, which deletes the ticket file; by then
 * the error text has been put together, where it applies, from the exit code, the last connection
 * error and the helper's log.
 */
#include "launch/wait_helper.hpp"

#include "launch/helper_log.hpp"
#include "os/file.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace varnel {

namespace {
constexpr std::size_t kLogTailBytes = 800;
}  // namespace

std::string helper_failure_detail(std::string_view message, const std::filesystem::path& ticket_path,
                                  std::optional<std::int32_t> exit_code, std::string_view last_connect_error) {
  std::string out(message);
  if (exit_code) out += "; exit_code=" + std::to_string(*exit_code);
  if (!last_connect_error.empty()) out += "; last_connect_error=" + std::string(last_connect_error);
  auto log = os::read_file(helper_log_path(ticket_path));
  if (log && !log->empty()) {
    // A 1000-byte log is cut at byte 200, which can split a character; the lossy conversion below
    // copes with that.
    const std::string_view tail = std::string_view(*log).substr(log->size() > kLogTailBytes ? log->size() - kLogTailBytes : 0);
    std::string text = text::from_utf8_lossy(tail);
    for (char& c : text)
      if (c == '\r' || c == '\n') c = ' ';
    const std::string_view trimmed = text::trim(text);
    if (!trimmed.empty()) out += "; helper_log_tail=" + std::string(trimmed);
  }
  return out;
}

Result<HelperLink> wait_helper_connected(const PreparedTicket& ticket, HelperProcess& helper,
                                         std::chrono::milliseconds limit, const WaitOptions& options) {
  WaitClock& clock = options.clock ? *options.clock : system_wait_clock();
  const auto deadline = clock.now() + limit;
  std::string last_error;
  std::optional<WaitClock::time_point> exit_seen;
  const ConnectOptions connect{&clock, options.connect_round, options.retry, options.opener};
  auto give_up = [&](CoreError e) {
    (void)os::remove_file(ticket.ticket_path);
    return fail(std::move(e));
  };

  for (;;) {
    auto link = connect_helper_pipe(ticket.pipe_name, connect);
    if (link) {
      // pkexec turns into the helper within the same process, so the pid matches on that route
      // too.
      if (link->server_pid() != helper.pid) {
        close_pipe_handle(*link);
        return give_up(CoreError::detail("RK-HELPER-PROTOCOL", "pipe server is not the started helper"));
      }
      return std::move(*link);
    }
    if (auto d = link.error().params.find("detail"); d != link.error().params.end()) last_error = d->second;

    if (!helper.exit_code && helper.process) {
      if (auto code = helper.process->poll_exit()) {
        // The code is kept here because a process may stop reporting it once it is closed.
        helper.exit_code = *code;
        helper.process->close();
      }
    }
    if (helper.exit_code) {
      if (helper.process) {
        if (auto failed = helper.process->elevation_failure(*helper.exit_code)) return give_up(std::move(*failed));
      }
      const auto now = clock.now();
      // Set once, so the grace runs from the first sighting: with the default 5 s, an exit seen at
      // 10 s ends the wait at the first check from 15 s on.
      if (!exit_seen) exit_seen = now;
      if (now - *exit_seen >= (helper.long_grace ? options.long_grace : options.grace)) {
        return give_up(CoreError::detail(
            "RK-HELPER-PROTOCOL",
            helper_failure_detail("helper exited before pipe connect", ticket.ticket_path, helper.exit_code, last_error)));
      }
    }
    // Checked after a round, so even a zero limit gets one attempt.
    if (clock.now() >= deadline) {
      return give_up(CoreError::detail(
          "RK-HELPER-PROTOCOL", helper_failure_detail("pipe connect timeout", ticket.ticket_path, std::nullopt, last_error)));
    }
    clock.sleep_for(options.retry);
  }
}

}  // namespace varnel
