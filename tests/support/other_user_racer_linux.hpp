#pragma once
// Another local user racing a test that runs as root: a child process as that user repeating one
// step as fast as the system lets it, until the test ends it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "support/throwaway_user_linux.hpp"

namespace varnel::testing {

// The other user's loop, in a child process as that user: `setup` once, then `step` over and over
// until the test ends the child (or 60 s have passed). Started and running when this returns.
class Racer {
 public:
  Racer(const ThrowawayUser& user, const std::function<bool()>& setup, const std::function<void()>& step) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      user.become();
      if (!setup()) ::_exit(3);
      (void)!::write(ready[1], "r", 1);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (long n = 0;; ++n) {
        step();
        if (n % 1024 == 0 && std::chrono::steady_clock::now() > end) ::_exit(0);
      }
    }
    ::close(ready[1]);
    char c = 0;
    running_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  Racer(const Racer&) = delete;
  Racer& operator=(const Racer&) = delete;
  ~Racer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace varnel::testing
