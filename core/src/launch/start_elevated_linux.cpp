#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>
#include <thread>

#include "launch/helper_process.hpp"
#include "launch/pkexec_exit.hpp"
#include "launch/start_direct.hpp"
#include "os/io_error.hpp"
#include "process/spawn_linux.hpp"

namespace varnel {

namespace {

// pkexec writes a line or two before it gives up; this much of its standard error is kept.
constexpr std::size_t kPkexecErrorBytes = 4096;

// Where pkexec's standard error goes: an anonymous in-memory file. Unlike a pipe it never
// blocks the writer and never breaks when this side stops reading; the helper that pkexec
// becomes inherits it and writes at most its one failure line there (its log holds the same).
class ErrorCapture {
 public:
  ErrorCapture() : fd_(::memfd_create("pkexec-stderr", MFD_CLOEXEC)) {}
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;
  ~ErrorCapture() { close(); }
  int fd() const { return fd_; }
  // The first bytes written, read from the start whatever the writers' offset.
  std::string read_start() const {
    if (fd_ < 0) return {};
    std::string out(kPkexecErrorBytes, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class ChildProcess final : public RunningProcess {
 public:
  ChildProcess(pid_t pid, std::unique_ptr<ErrorCapture> pkexec_error)
      : pid_(pid), pkexec_error_(std::move(pkexec_error)) {}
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
    if (pkexec_error_) pkexec_words_ = pkexec_error_->read_start();
    return exit_code_;
  }
  void close() override {
    if (pkexec_error_) pkexec_error_->close();
  }
  std::optional<CoreError> elevation_failure(std::int32_t code) const override {
    if (!pkexec_error_) return std::nullopt;
    return pkexec_exit_failure(code, pkexec_words_);
  }

 private:
  pid_t pid_;
  std::unique_ptr<ErrorCapture> pkexec_error_;  // set when started through pkexec
  std::string pkexec_words_;
  bool reaped_ = false;
  std::int32_t exit_code_ = 0;
};

// This process's environment without PKEXEC_UID. The helper serves the user that variable names;
// a Varnel that pkexec itself started runs as root with it set, and the helper it starts directly
// serves root, whose working folder holds the ticket.
std::vector<std::string> environment_for_direct_start() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("PKEXEC_UID=")) continue;
    env.emplace_back(*e);
  }
  return env;
}

// pkexec != nullptr: a session of its own (no controlling terminal, so polkit cannot fall back
// to asking on a terminal the user may not even see), standard input from the null device and
// standard error into the capture.
Result<std::unique_ptr<RunningProcess>> spawn(process::Command cmd, std::unique_ptr<ErrorCapture> pkexec) {
  int null_in = -1;
  if (pkexec) {
    null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0) return fail("RK-HELPER-PROTOCOL", "start pkexec failed: " + os::last_error().text());
  }
  std::vector<std::string> env_text;
  std::vector<char*> env;
  if (!pkexec) {
    env_text = environment_for_direct_start();
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
  }
  pid_t pid = 0;
  const int rc = process::spawn_child(cmd, null_in, -1, pkexec ? pkexec->fd() : -1, pkexec != nullptr, pid,
                                      pkexec ? nullptr : env.data());
  if (null_in >= 0) ::close(null_in);
  if (rc != 0) {
    return fail("RK-HELPER-PROTOCOL",
                std::string(pkexec ? "start pkexec failed: " : "start helper failed: ") + os::error_from_code(rc).text());
  }
  return std::unique_ptr<RunningProcess>(new ChildProcess(pid, std::move(pkexec)));
}

}  // namespace

Result<std::unique_ptr<RunningProcess>> start_direct(const std::filesystem::path& program,
                                                     const std::filesystem::path& ticket) {
  return spawn({program.native(), {ticket.native()}}, nullptr);
}

Result<std::unique_ptr<RunningProcess>> start_through_pkexec(const std::filesystem::path& helper,
                                                              const std::filesystem::path& ticket) {
  return spawn({"pkexec", {helper.native(), ticket.native()}}, std::make_unique<ErrorCapture>());
}

Result<std::unique_ptr<RunningProcess>> start_elevated(const std::filesystem::path& helper,
                                                       const std::filesystem::path& ticket) {
  if (::geteuid() == 0) return start_direct(helper, ticket);
  // pkexec needs the program's absolute path and passes the arguments on unchanged.
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(helper, ec);
  return start_through_pkexec(ec ? helper : absolute, ticket);
}

}  // namespace varnel
