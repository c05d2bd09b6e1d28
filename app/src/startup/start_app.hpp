#pragma once
// The start-up steps every window backend runs before it builds its shell:
//   begin_start: the working directory, the log opened there, the start record;
//   build_context: the compiled-in configuration, built on a thread with an 8 MiB stack.
// And the fatal end: one line on standard error and a failure status.

#include <filesystem>
#include <optional>
#include <string_view>

#include "config/app_config.hpp"

namespace varnel::app {

struct StartInfo {
  std::filesystem::path work_dir;
  std::optional<std::filesystem::path> log_path;
};

// Ends the program with the working folder's refusal (see cache_dir) when it is unsafe. A
// working folder that cannot be made leaves the start without a log; `work_dir` then names the
// missing folder, which the single instance looks at again before it uses it.
StartInfo begin_start();

inline constexpr std::string_view kThreadFailure = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kShellFailure = "error while running Varnel";
inline constexpr std::string_view kSetupFailure = "Failed to setup app: ";
inline constexpr std::string_view kNotAnswered = "Varnel is already running, but it did not answer: ";

// Ends the program on kThreadFailure when the thread cannot be made.
AppContext build_context();

// Writes `message` and a line feed to standard error and ends the process with status 1,
// without running static destructors (background threads may still run).
[[noreturn]] void fatal(std::string_view message);

// A later start whose forward the running instance did not take: kNotAnswered and `why` on
// standard error, and a log line. The later start still ends as usual.
void report_not_answered(std::string_view why);

// Ends the process with `code` the same way, once the standard streams are flushed.
[[noreturn]] void end_process(int code);

}  // namespace varnel::app
