/*
 * Starts a child with posix_spawn and follows it with waitpid. Once waitpid has reported the end,
 * the system may give the pid to another process, so the method that sees the end sets ended_ and
 * stores the exit code, and later calls answer from those fields without using the pid.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "killable_child.hpp"

extern char** environ;

namespace varnel::testing {

KillableChild::~KillableChild() {
  if (handle_ >= 0 && !ended_) kill();
}

bool KillableChild::start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, so it must not grow or go away before the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  handle_ = pid;
  ended_ = false;
  return true;
}

bool KillableChild::running() {
  if (handle_ < 0 || ended_) return false;
  int status = 0;
  pid_t r = waitpid(static_cast<pid_t>(handle_), &status, WNOHANG);
  // Zero means no end to report. A stopped child gives zero too, as WUNTRACED is not passed, so a
  // paused child still counts as running and can be killed.
  if (r == 0) return true;
  ended_ = true;
  exit_code_ = r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

void KillableChild::kill() {
  if (!running()) return;
  ::kill(static_cast<pid_t>(handle_), SIGKILL);
  wait();
  exit_code_ = -1;
}

bool KillableChild::pause() {
  if (!running()) return false;
  ::kill(static_cast<pid_t>(handle_), SIGSTOP);
  // Reported once every thread has stopped.
  int status = 0;
  // WUNTRACED makes a stop end the wait as well; if the child ended before the stop took hold, its
  // end is recorded here instead.
  pid_t r = waitpid(static_cast<pid_t>(handle_), &status, WUNTRACED);
  if (r > 0 && WIFSTOPPED(status)) return true;
  ended_ = true;
  exit_code_ = r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

void KillableChild::resume() {
  if (handle_ >= 0 && !ended_) ::kill(static_cast<pid_t>(handle_), SIGCONT);
}

int KillableChild::wait() {
  if (handle_ < 0) return -1;
  if (!ended_) {
    int status = 0;
    pid_t r = waitpid(static_cast<pid_t>(handle_), &status, 0);
    ended_ = true;
    exit_code_ = r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return exit_code_;
}

}  // namespace varnel::testing
