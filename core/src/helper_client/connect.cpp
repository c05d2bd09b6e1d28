/*
 * Opens the helper's pipe by name, retrying until the round's deadline has passed, and wraps the
 * connected stream in a HelperLink.
 */
#include "helper_client/connect.hpp"

#include "helper_client/pipe.hpp"

namespace varnel {

os::IoResult<PipeConnection> open_system_pipe(std::string_view pipe_name) {
  auto h = open_pipe_client(pipe_name);
  if (!h) return std::unexpected(h.error());
  PipeConnection c;
  // A failed lookup leaves server_pid empty; the connection still counts.
  if (auto pid = pipe_server_process_id(*h)) c.server_pid = *pid;
  c.stream = std::make_unique<PipeStream>(*h);
  return c;
}

Result<HelperLink> connect_helper_pipe(std::string_view pipe_name, const ConnectOptions& options) {
  WaitClock& clock = options.clock ? *options.clock : system_wait_clock();
  const auto deadline = clock.now() + options.round;
  for (;;) {
    auto c = options.opener ? options.opener(pipe_name) : open_system_pipe(pipe_name);
    if (c) return HelperLink(std::move(c->stream), c->server_pid);
    // With the defaults, a failure at 14.95 s still earns one more attempt, at about 15.05 s.
    if (clock.now() >= deadline) return fail("RK-HELPER-PROTOCOL", "connect pipe: " + c.error().text());
    clock.sleep_for(options.retry);
  }
}

}  // namespace varnel
