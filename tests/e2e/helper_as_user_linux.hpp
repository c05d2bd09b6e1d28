#pragma once
// For the Linux tests of the real helper run as root beside an ordinary user (a throw-away user):
// the helper program as a child with the environment pkexec would give it.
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
#include "support/throwaway_user_linux.hpp"

extern char** environ;

namespace varnel::e2e {

using namespace std::chrono_literals;

using varnel::testing::ThrowawayUser;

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
        break;
      }
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(5ms);
    }
    return status_;
  }
  std::string err() const {
    auto t = os::read_file(err_file_);
    return t ? *t : "";
  }

 private:
  fs::path err_file_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

inline int exit_code(const std::optional<int>& status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace varnel::e2e
