#pragma once
// A throw-away unprivileged user for tests that run as root: made with useradd when the object
// is made, removed with userdel when it goes. Work runs as that user in a child process.
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace varnel::testing {

// A user with no home, no login and no rights, removed again at the end.
class ThrowawayUser {
 public:
  ThrowawayUser(const ThrowawayUser&) = delete;
  ThrowawayUser& operator=(const ThrowawayUser&) = delete;
  ThrowawayUser() : name_("vt" + random_suffix().substr(0, 12)) {
    if (::geteuid() != 0) return;
    const std::string add = "useradd --system --no-create-home --user-group --shell /usr/sbin/nologin " + name_ +
                            " >/dev/null 2>&1";
    if (!retry_while_locked(add)) return;
    if (const passwd* pw = ::getpwnam(name_.c_str())) {
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      made_ = true;
    }
  }
  ~ThrowawayUser() {
    if (made_) (void)retry_while_locked("userdel " + name_ + " >/dev/null 2>&1");
  }
  bool made() const { return made_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // In a child process: becomes this user for good, or ends the child with status 2.
  void become() const {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(2);
  }

  // Runs `work` in a child process as this user; true when it reports success.
  template <class F>
  bool run_as(F work) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      become();
      ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  // Runs the command; again while another program holds the user database's lock (status 1 or
  // 10 of useradd and userdel). True when it succeeded.
  static bool retry_while_locked(const std::string& command) {
    for (int i = 0; i < 30; ++i) {
      const int status = std::system(command.c_str());
      if (status == 0) return true;
      if (!WIFEXITED(status) || (WEXITSTATUS(status) != 1 && WEXITSTATUS(status) != 10)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool made_ = false;
};

}  // namespace varnel::testing
