#pragma once
// The blocking half of one write: the ticket, the helper started elevated, the wait for its pipe
// and the write pipeline with the progress callbacks. The ticket file is removed on every path
// once it was made, and the pipe is closed; the helper's exit is never waited for.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "enumerate/device.hpp"
#include "error/error.hpp"
#include "inject/inject_file.hpp"
#include "launch/ticket.hpp"
#include "launch/wait_helper.hpp"
#include "pipeline/write_pipeline.hpp"
#include "runtime/app_handle.hpp"
#include "state/app_state.hpp"

namespace varnel::app {

struct WriteJob {
  Device device;
  AppHandle* app = nullptr;
  std::string expected_sha256;  // of the uncompressed image
  std::filesystem::path image_path;
  std::vector<InjectFileMsg> inject_files;
  std::shared_ptr<WizardCell> wizard;
  std::uint64_t expect_bytes = 0;
  std::uint64_t total = 0;
  std::filesystem::path work_dir;
  TicketMode ticket_mode = TicketMode::device;
  WaitOptions wait;
  std::chrono::milliseconds connect_limit = kHelperConnectLimit;
};

Result<WriteOutcome> write_task(const WriteJob& job);

}  // namespace varnel::app
