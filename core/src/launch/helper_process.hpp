#pragma once
// Finding and starting the helper program elevated, and the started process as it is tracked
// until its pipe connects.
//   Windows: ShellExecuteExW with the verb "runas" (the elevation prompt), hidden, the quoted
//            ticket path as the one parameter.
//   Linux:   started directly when already root, else through pkexec in a session of its own,
//            without a controlling terminal and with standard input from the null device, so
//            polkit asks through the desktop's authentication agent and never on a terminal;
//            pkexec's standard error is kept for the failure its exit code means
//            (pkexec_exit.hpp).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "error/error.hpp"

namespace varnel {

// A started process, watched without waiting for it.
class RunningProcess {
 public:
  virtual ~RunningProcess() = default;
  virtual std::uint32_t pid() const = 0;
  // The exit code (its 32 bits read as signed) once the process has ended; nullopt while it
  // runs, or when the query fails.
  virtual std::optional<std::int32_t> poll_exit() = 0;
  // Releases the process handle; called once, after the exit was seen.
  virtual void close() = 0;
  // The failure that this exit code means when the elevation itself failed before the helper
  // ran (refused, or nobody could ask); nullopt when the exit is the helper's own. Asked after
  // poll_exit gave the code.
  virtual std::optional<CoreError> elevation_failure(std::int32_t /*code*/) const { return std::nullopt; }
};

struct HelperProcess {
  std::optional<std::int32_t> exit_code;     // set once, when the exit is first seen
  std::unique_ptr<RunningProcess> process;   // handle released once the exit was seen
  std::uint32_t pid = 0;                     // the started process, for the pipe's server check
  bool long_grace = false;                   // 30 s instead of 5 s after the exit
};

// VARNEL_HELPER when set, valid Unicode and not empty; else the helper program beside the
// running program; else the bare helper program name.
std::filesystem::path helper_exe_path();
// The same rule over given inputs.
std::filesystem::path helper_exe_path_from(const std::optional<std::string>& env_value,
                                           const std::optional<std::filesystem::path>& own_program);

// RK-HELPER-PROTOCOL "helper not found at <path>" when nothing exists at the path.
Status ensure_helper_exists(const std::filesystem::path& helper);

// Starts the helper elevated with the ticket path as its one argument.
//   RK-ELEVATION-DENIED "UAC prompt cancelled or denied"; RK-HELPER-PROTOCOL
//   "ShellExecuteExW failed: <n>" or "runas returned no process handle".
Result<std::unique_ptr<RunningProcess>> start_elevated(const std::filesystem::path& helper,
                                                       const std::filesystem::path& ticket);

// ensure_helper_exists, then start_elevated.
Result<HelperProcess> launch_helper(const std::filesystem::path& helper, const std::filesystem::path& ticket);

// The process record of an already started process (tests, and the Linux start when root).
HelperProcess helper_process_from(std::unique_ptr<RunningProcess> process);

}  // namespace varnel
