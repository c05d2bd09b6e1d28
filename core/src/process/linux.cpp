/*
 * Runs programs through posix_spawnp, either collecting their output or letting them go. Both
 * entry points open descriptors for the child, hand them to spawn_child and turn an error number
 * into a ProcessError. run_captured then closes its copies of the child's ends, reads both pipes,
 * and only after that waits for the exit status. start_detached gives the child the null device
 * and a new session, and leaves the wait to a background thread.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

#include "process/process.hpp"
#include "process/spawn_linux.hpp"

extern char** environ;

namespace varnel::process {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A path with a plain file where a folder should be gives ENOTDIR, which counts as not found just
// like ENOENT.
ProcessError error_for(const Command& cmd, int code) {
  bool missing = code == ENOENT || code == ENOTDIR;
  return ProcessError{missing ? StartFailure::not_found : StartFailure::failed, os::error_from_code(code),
                      cmd.program};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

}  // namespace

int spawn_child(const Command& cmd, int in, int out, int err, bool new_session, pid_t& pid, char* const* envp) {
  if (cmd.program.empty()) return ENOENT;
  SpawnSetup s;
  const int wanted[3] = {in, out, err};
  for (int target = 0; target < 3; ++target) {
    if (wanted[target] >= 0) posix_spawn_file_actions_adddup2(&s.actions, wanted[target], target);
  }
  // File actions run in the order added, so this must follow the dup2 actions: it closes the
  // originals once their copies sit on 0, 1 and 2.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  // Signals the caller ignores or blocks are not the child's business.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&s.attr, flags);

  std::vector<char*> argv;
  // argv borrows the strings of cmd, which outlives the call; the null pointer added last marks
  // the end of the list.
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const std::string& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return posix_spawnp(&pid, cmd.program.c_str(), &s.actions, &s.attr, argv.data(), envp ? envp : environ);
}

namespace {

int open_null(int flags) { return ::open("/dev/null", flags | O_CLOEXEC); }

}  // namespace

ProcessResult<Captured> run_captured(const Command& cmd) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(error_for(cmd, errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(error_for(cmd, errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
  Fd in(open_null(O_RDONLY));
  if (in.get() < 0) return std::unexpected(error_for(cmd, errno));

  pid_t pid = -1;
  if (int rc = spawn_child(cmd, in.get(), out_write.get(), err_write.get(), false, pid); rc != 0) {
    return std::unexpected(error_for(cmd, rc));
  }
  // While this process held a write end, the loop below would never see the end of that pipe.
  out_write.reset();
  err_write.reset();
  in.reset();

  Captured result;
  int failure = 0;
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    // Waiting on both pipes keeps the child from blocking on a full one while this side waits for
    // the other.
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up sets revents too, so a pipe without data still gets the read that returns 0 and
      // ends it.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        if (got < 0) failure = errno;
        // poll skips negative descriptors; the Fd object still owns the real one and closes it.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(error_for(cmd, errno));
  }
  if (failure != 0) return std::unexpected(error_for(cmd, failure));
  // An exit with status 3 gives 3; an end by signal 9 gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessResult<void> start_detached(const Command& cmd) {
  Fd in(open_null(O_RDONLY)), out(open_null(O_WRONLY));
  if (in.get() < 0 || out.get() < 0) return std::unexpected(error_for(cmd, errno));
  pid_t pid = -1;
  if (int rc = spawn_child(cmd, in.get(), out.get(), out.get(), true, pid); rc != 0) {
    return std::unexpected(error_for(cmd, rc));
  }
  // Nobody waits for the program; this thread only collects its exit status so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace varnel::process
