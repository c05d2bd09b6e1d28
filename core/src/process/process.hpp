#pragma once
// Starting other programs: awaited with their output captured, or left running on their own.
//
// Both forms take the program by name or by path, and the arguments as a list. A bare name is
// looked up in PATH on Linux; on Windows in the system folder, the Windows folder and the
// absolute folders of PATH (".exe" added when it has no extension), never in the current or the
// application's folder, so a file dropped there cannot stand in for a system program;
// every argument reaches the program as one argument, whatever spaces or quotes it holds.
// The child gets the calling process's environment. Only the standard handles set up here are
// passed to the child; no other handle or descriptor leaks into it.

#include <expected>
#include <string>
#include <vector>

#include "os/io_error.hpp"

namespace varnel::process {

struct Command {
  std::string program;            // UTF-8 name or path
  std::vector<std::string> args;  // UTF-8, without the program itself
};

// What an awaited program left behind.
struct Captured {
  // The exit code. Windows: the process exit code as reported (a DWORD, bit for bit).
  // Linux: the exit status, or 128 + the signal number when a signal ended the program.
  int exit_code = 0;
  std::string out;  // standard output, raw bytes
  std::string err;  // standard error, raw bytes
};

enum class StartFailure {
  not_found,  // no such program (name not found, or the path does not exist)
  failed,     // it exists but could not be started, or running it failed
};

struct ProcessError {
  StartFailure kind = StartFailure::failed;
  os::IoError io;
  // "<program>: <io text>"
  std::string program;
  std::string text() const { return program + ": " + io.text(); }
};

template <class T>
using ProcessResult = std::expected<T, ProcessError>;

// Runs the program and waits for it to end. No console window opens (Windows), standard input
// is empty, standard output and standard error are both read to the end while it runs.
ProcessResult<Captured> run_captured(const Command& cmd);

// Starts the program and returns at once without waiting; the handles of the new process are
// closed immediately (on Linux the child is reaped in the background). Its standard handles
// are the null device.
ProcessResult<void> start_detached(const Command& cmd);

// The two operations behind an interface, so that callers can be handed a fake in tests.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual ProcessResult<Captured> run_captured(const Command& cmd) = 0;
  virtual ProcessResult<void> start_detached(const Command& cmd) = 0;
};

// The runner that calls the two functions above.
ProcessRunner& system_process_runner();

// Windows command-line quoting (portable, so it can be tested everywhere): one argument quoted
// so that CommandLineToArgvW and the C runtime give it back unchanged.
std::string quote_windows_argument(const std::string& arg);
// The whole command line: the quoted program followed by each quoted argument, space separated.
std::string windows_command_line(const Command& cmd);

}  // namespace varnel::process
