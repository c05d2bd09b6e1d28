#pragma once
// write_execute: the verified image written to the confirmed medium through the helper.

#include <chrono>

#include "commands/command_spec.hpp"
#include "error/error.hpp"
#include "launch/ticket.hpp"
#include "launch/wait_helper.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/task_runtime.hpp"
#include "state/app_state.hpp"
#include "wizard/wizard.hpp"

namespace varnel::app {

// What the write takes from its surroundings. The program uses the defaults: the machine's own
// disk enumeration, a ticket for the physical disk, the system's pipe and clock. The end-to-end
// tests hand in a disk list of their own and let the helper write a plain file.
struct WriteTools {
  DiskEnumeratorFactory disks;                  // new_disk_enumerator when empty
  TicketMode ticket_mode = TicketMode::device;
  WaitOptions wait;
  std::chrono::milliseconds connect_limit = kHelperConnectLimit;
};

Result<Wizard> write_execute(AppState& state, AppHandle& app, TaskRuntime& runtime, bool force,
                             const WriteTools& tools = {});

}  // namespace varnel::app
