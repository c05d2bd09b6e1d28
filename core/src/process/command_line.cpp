#include "process/process.hpp"

namespace varnel::process {

std::string quote_windows_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself is escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so that it stays a closing quote.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windows_command_line(const Command& cmd) {
  // The program name is read up to the next quote with no escapes; it cannot hold a quote.
  std::string line;
  if (cmd.program.empty() || cmd.program.find_first_of(" \t") != std::string::npos) {
    line = "\"" + cmd.program + "\"";
  } else {
    line = cmd.program;
  }
  for (const std::string& a : cmd.args) {
    line.push_back(' ');
    line += quote_windows_argument(a);
  }
  return line;
}

namespace {
class SystemRunner final : public ProcessRunner {
 public:
  ProcessResult<Captured> run_captured(const Command& cmd) override { return process::run_captured(cmd); }
  ProcessResult<void> start_detached(const Command& cmd) override { return process::start_detached(cmd); }
};
}  // namespace

ProcessRunner& system_process_runner() {
  static SystemRunner runner;
  return runner;
}

}  // namespace varnel::process
