#pragma once
// Test helper: a program started with arguments that can be ended abruptly, as a crash, a kill
// or a closed window ends it (SIGKILL on Linux, TerminateProcess on Windows).

#include <cstdint>
#include <string>
#include <vector>

namespace varnel::testing {

class KillableChild {
 public:
  KillableChild() = default;
  KillableChild(const KillableChild&) = delete;
  KillableChild& operator=(const KillableChild&) = delete;
  ~KillableChild();  // kills it when it is still running

  // `program` is a path as the build names it (a Linux path also under wine).
  bool start(const std::string& program, const std::vector<std::string>& args);
  // Still running: it has not ended yet.
  bool running();
  // Ends it at once and waits until it is gone.
  void kill();
  // Stops every thread of it where it is, so that what it has done so far can be looked at
  // before it goes on (resume) or is killed; false when it has already ended.
  bool pause();
  void resume();
  // Waits for the end; the exit code (-1 when it was killed or could not be waited for).
  int wait();

 private:
  std::intptr_t handle_ = -1;  // pid on Linux, process handle on Windows
  bool ended_ = false;
  int exit_code_ = -1;
};

}  // namespace varnel::testing
