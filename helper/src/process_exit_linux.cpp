#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include "process_exit.hpp"

namespace varnel::helper {

namespace {
std::atomic<ExitCleanup> exit_cleanup{nullptr};

void run_exit_cleanup() {
  if (ExitCleanup fn = exit_cleanup.exchange(nullptr)) fn();
}

// Cleans up, then ends the process by the same signal, so whoever waits sees it as before.
void on_termination(int sig) {
  run_exit_cleanup();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}
}  // namespace

void set_exit_cleanup(ExitCleanup cleanup) {
  static std::atomic<bool> handlers{false};
  if (cleanup != nullptr && !handlers.exchange(true)) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction sa {};
      sa.sa_handler = on_termination;
      sigemptyset(&sa.sa_mask);
      // A signal that was ignored when the helper started stays ignored.
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      ::sigaction(sig, &sa, nullptr);
    }
  }
  exit_cleanup.store(cleanup);
}

void exit_now(int code) {
  run_exit_cleanup();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

bool process_running(std::uint32_t pid) {
  // /proc/<pid>/stat: "pid (name) S ..."; a zombie (Z) or dead (X) process has ended.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace varnel::helper
