#pragma once
// For the Linux tests of the real helper run as root beside an ordinary user: a throw-away user
// made with useradd and removed with userdel (also when the test ends early: the destructor does
// it), and the helper program as a child with the environment pkexec would give it.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace varnel::e2e {

using namespace std::chrono_literals;

// A user with no home, no login and no rights for the length of one test.
class ThrowawayUser {
 public:
  static std::optional<ThrowawayUser> make() {
    ThrowawayUser u;
    u.name_ = "vhx" + varnel::testing::random_suffix().substr(0, 12);
    if (!retry_while_locked("useradd -M -N -r -s /usr/sbin/nologin " + u.name_ + " >/dev/null 2>&1")) {
      return std::nullopt;
    }
    struct passwd* pw = ::getpwnam(u.name_.c_str());
    if (pw == nullptr) {
      (void)retry_while_locked("userdel " + u.name_ + " >/dev/null 2>&1");
      return std::nullopt;
    }
    u.uid_ = pw->pw_uid;
    u.gid_ = pw->pw_gid;
    return u;
  }
  ThrowawayUser(ThrowawayUser&& o) noexcept : name_(std::move(o.name_)), uid_(o.uid_), gid_(o.gid_) { o.name_.clear(); }
  ThrowawayUser& operator=(ThrowawayUser&&) = delete;
  ~ThrowawayUser() {
    if (!name_.empty()) (void)retry_while_locked("userdel " + name_ + " >/dev/null 2>&1");
  }
  uid_t uid() const { return uid_; }

  // Runs `act` in a child process as this user and waits for it; true when it returned true.
  template <class F>
  bool run_as(F act) const {
    pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(2);
      ::_exit(act() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  ThrowawayUser() = default;
  // Runs the command; again while another program holds the user database's lock (status 1 or
  // 10 of useradd and userdel). True when it succeeded.
  static bool retry_while_locked(const std::string& command) {
    for (int i = 0; i < 30; ++i) {
      const int status = std::system(command.c_str());
      if (status == 0) return true;
      if (!WIFEXITED(status) || (WEXITSTATUS(status) != 1 && WEXITSTATUS(status) != 10)) return false;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The helper program as a child whose process id the test knows, standard input from the null
// device and standard error into `err_file`. `pkexec_uid`: the PKEXEC_UID it is given, as pkexec
// would set it; none: started directly (an inherited PKEXEC_UID is dropped).
class RunningHelper {
 public:
  RunningHelper(const fs::path& ticket, const fs::path& err_file, std::optional<uid_t> pkexec_uid = std::nullopt)
      : err_file_(err_file) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("PKEXEC_UID=")) env.emplace_back(*e);
    }
    if (pkexec_uid) env.push_back("PKEXEC_UID=" + std::to_string(*pkexec_uid));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = helper_program();
    const std::string arg = ticket.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    started_ = std::chrono::steady_clock::now();
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  RunningHelper(const RunningHelper&) = delete;
  RunningHelper& operator=(const RunningHelper&) = delete;
  ~RunningHelper() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // The wait status once it ended, or nothing when it still runs after `limit` (the destructor
  // then kills it).
  std::optional<int> wait(std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && !status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        took_ = std::chrono::steady_clock::now() - started_;
        break;
      }
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(5ms);
    }
    return status_;
  }
  std::chrono::steady_clock::duration took() const { return took_; }
  std::string err() const {
    auto t = os::read_file(err_file_);
    return t ? *t : "";
  }

 private:
  fs::path err_file_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration took_{};
};

inline int exit_code(const std::optional<int>& status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace varnel::e2e
