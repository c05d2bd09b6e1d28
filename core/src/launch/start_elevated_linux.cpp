#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "launch/helper_process.hpp"
#include "launch/start_direct.hpp"
#include "os/io_error.hpp"

extern char** environ;

namespace varnel {

namespace {

class ChildProcess final : public RunningProcess {
 public:
  ChildProcess(pid_t pid, bool via_pkexec) : pid_(pid), via_pkexec_(via_pkexec) {}
  ~ChildProcess() override {
    // Never waited for in the foreground; reaped in the background once it ends.
    if (!reaped_) {
      const pid_t pid = pid_;
      std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    }
  }
  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }
  std::optional<std::int32_t> poll_exit() override {
    if (reaped_) return exit_code_;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r != pid_) return std::nullopt;
    reaped_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
  }
  void close() override {}
  bool exit_means_denied(std::int32_t code) const override { return via_pkexec_ && (code == 126 || code == 127); }

 private:
  pid_t pid_;
  bool via_pkexec_;
  bool reaped_ = false;
  std::int32_t exit_code_ = 0;
};

Result<std::unique_ptr<RunningProcess>> spawn(const std::vector<std::string>& argv, bool search, bool via_pkexec) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = search ? ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ)
                        : ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return fail("RK-HELPER-PROTOCOL", "start helper failed: " + os::error_from_code(rc).text());
  return std::unique_ptr<RunningProcess>(new ChildProcess(pid, via_pkexec));
}

}  // namespace

Result<std::unique_ptr<RunningProcess>> start_direct(const std::filesystem::path& program,
                                                     const std::filesystem::path& ticket) {
  return spawn({program.native(), ticket.native()}, false, false);
}

Result<std::unique_ptr<RunningProcess>> start_elevated(const std::filesystem::path& helper,
                                                       const std::filesystem::path& ticket) {
  if (::geteuid() == 0) return start_direct(helper, ticket);
  // pkexec needs the program's absolute path and passes the arguments on unchanged.
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(helper, ec);
  return spawn({"pkexec", (ec ? helper : absolute).native(), ticket.native()}, true, true);
}

}  // namespace varnel
