/*
 * Carries one write through on the calling thread: make the ticket, launch the helper with its
 * path, wait for the pipe, then run the pipeline. Each step needs the result of the one before, so
 * a failure returns at once and the destructors of the local objects do the cleanup.
 */
#include "commands/write_task.hpp"

#include <optional>

#include "helper_client/helper_link.hpp"
#include "launch/helper_process.hpp"
#include "launch/prepared_ticket.hpp"
#include "progress/progress_callbacks.hpp"

namespace varnel::app {

namespace {

// Removes the ticket file when the task leaves, whichever way it leaves.
class TicketRemoval {
 public:
  explicit TicketRemoval(const PreparedTicket& ticket) : ticket_(ticket) {}
  ~TicketRemoval() { remove_ticket_file(ticket_); }
  // A copy would remove the same ticket file a second time.
  TicketRemoval(const TicketRemoval&) = delete;
  TicketRemoval& operator=(const TicketRemoval&) = delete;

 private:
  const PreparedTicket& ticket_;
};

}  // namespace

Result<WriteOutcome> write_task(const WriteJob& job) {
  auto prepared = prepare_helper_ticket(job.work_dir, job.device, job.ticket_mode, job.expect_bytes, job.expected_sha256);
  if (!prepared) return fail(prepared.error());
  // Declared before the launch, so a failed launch or connection also removes the ticket.
  TicketRemoval removal(*prepared);

  const auto helper_path = helper_exe_path();
  auto launched = launch_helper(helper_path, prepared->ticket_path);
  if (!launched) return fail(launched.error());
  HelperProcess helper = std::move(*launched);  // released when the task ends, never waited for

  auto link = wait_helper_connected(*prepared, helper, job.connect_limit, job.wait);
  if (!link) return fail(link.error());

  Result<WriteOutcome> outcome = fail(CoreError::make("RK-WRITE-IO"));
  {
    auto on_written = write_progress_callback(*job.app, job.wizard, job.total);
    auto on_verified = verify_progress_callback(*job.app, job.wizard, job.total);
    auto on_inject = inject_step_callback(job.wizard);
    // Declared after the callbacks and so destroyed before them; the pipe closes even if the
    // pipeline throws.
    struct PipeClose {
      HelperLink& link;
      ~PipeClose() { close_pipe_handle(link); }
    } close_on_exit{*link};
    outcome = run_write_pipeline(job.image_path, job.expect_bytes, job.expected_sha256, prepared->token, *link,
                                 on_written, on_verified, job.inject_files, on_inject);
  }
  return outcome;
}

}  // namespace varnel::app
