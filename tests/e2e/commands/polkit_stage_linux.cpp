/*
 * Builds a private polkit setup in steps that depend on each other: a user account, a rule file
 * naming that user, a message bus in a new mount namespace, then polkitd inside that namespace.
 * The bus process is the handle to the namespace: inside() enters it through bus_, and
 * bus_answers() looks through that process's root. Each step is confirmed by polling or a probe
 * before start() reports success. The destructor undoes whatever was reached, so a stage that
 * failed halfway is cleaned up the same way.
 */
#include "polkit_stage_linux.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "process/process.hpp"

extern char** environ;

namespace varnel::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kPolkitd = "/usr/lib/polkit-1/polkitd";
const char* const kRules = "/etc/polkit-1/rules.d";

// The bus socket as seen from outside the namespace, through the bus process's root.
bool bus_answers(pid_t bus) {
  const std::string path = "/proc/" + std::to_string(bus) + "/root/run/dbus/system_bus_socket";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte less than the field, so the zero from addr{} stays as terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// Tests ready() at least once, even with a zero limit. The limit is checked only between calls, so
// a slow ready() can run past it.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// A daemon in the foreground, its output discarded.
pid_t start_daemon(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow the strings in argv, which outlive the spawn call; posix_spawnp does not
  // change them, hence the const_cast.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Keeps the test's other open descriptors, such as sockets and pipes, from staying open in a
  // long-running daemon.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Ends and reaps the child, giving it 5 seconds after SIGTERM before SIGKILL. The guard matters
// because -1 marks a daemon that never started, and kill(-1, ...) would signal every process root
// may reach. Resetting pid to -1 makes a second call do nothing.
void stop_daemon(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const bool ended = wait_until([pid] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 5s);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

// Makes a JavaScript string literal: a"b becomes "a\"b", so a quote or backslash in a path cannot
// end the literal early.
std::string js_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string PolkitStage::unavailable() {
  if (::geteuid() != 0) return "needs root (it adds a user, a polkit rule and starts polkit); not root, so skipped";
  for (const char* p : {"/usr/bin/pkexec", kPolkitd, "/usr/bin/dbus-daemon", "/usr/bin/dbus-send", "/usr/sbin/useradd",
                        "/usr/bin/unshare", "/usr/bin/nsenter"}) {
    if (::access(p, X_OK) != 0) return std::string(p) + " is missing (scripts/setup installs pkexec, polkitd, dbus)";
  }
  if (!fs::is_directory(kRules)) return std::string(kRules) + " is missing";
  return {};
}

std::expected<void, std::string> PolkitStage::add_user() {
  // The process id keeps the names of test programs running at the same time apart.
  user_ = "varnel-e2e-" + std::to_string(::getpid());
  auto made = process::run_captured({"useradd", {"--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                                                 "/usr/sbin/nologin", "--user-group", user_}});
  if (!made || made->exit_code != 0) {
    const std::string why = made ? made->err : made.error().text();
    // An empty name tells the destructor that there is no account to delete. When the lookup below
    // fails instead, the name stays, so the created account is still removed.
    user_.clear();
    return std::unexpected("useradd: " + why);
  }
  const passwd* pw = ::getpwnam(user_.c_str());
  if (pw == nullptr) return std::unexpected("no passwd entry for " + user_);
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;
  return {};
}

// Needs bus_ to be running, since nsenter finds the namespace by that process id. Only the mount
// namespace is entered; user, environment and network stay the caller's.
process::Command PolkitStage::inside(const process::Command& cmd) const {
  process::Command in{"nsenter", {"--target", std::to_string(bus_), "--mount", "--", cmd.program}};
  in.args.insert(in.args.end(), cmd.args.begin(), cmd.args.end());
  return in;
}

std::expected<void, std::string> PolkitStage::start(const PolkitPrograms& programs) {
  const fs::path rule = programs.folder / "rule.js";
  {
    std::ofstream out(rule);
    // Returning undefined leaves the decision to later rules and polkit's defaults, so other
    // users, actions and programs are unaffected. The stream closes at the end of this block,
    // which flushes the text before the shell below copies the file.
    out << "// Written by a test for its throw-away user.\n"
        << "polkit.addRule(function(action, subject) {\n"
        << "  if (action.id != \"org.freedesktop.policykit.exec\" || subject.user != " << js_text(user_) << ")\n"
        << "    return undefined;\n"
        << "  var program = action.lookup(\"program\");\n"
        << "  if (program == " << js_text(programs.allowed.string()) << ") return polkit.Result.YES;\n"
        << "  if (program == " << js_text(programs.refused.string()) << ") return polkit.Result.NO;\n"
        << "  return undefined;\n"
        << "});\n";
    if (!out) return std::unexpected("cannot write " + rule.string());
  }

  // The folder to cover must exist; a fresh machine may not have it before its first boot.
  std::error_code ec;
  // True only when this call created the folder, so the destructor leaves one that was already
  // there.
  made_run_dbus_ = fs::create_directories("/run/dbus", ec);
  // unshare and then sh replace themselves by exec, so the id returned here ends up being
  // dbus-daemon's own. Private propagation keeps the two tmpfs mounts from appearing outside. In
  // the script "sh" is $0 and the rule's path is $1; the && chain means the bus never starts
  // without the rule in place.
  bus_ = start_daemon({"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                       "mount -t tmpfs -o mode=0755 varnel-e2e /run/dbus && "
                       "mount -t tmpfs -o mode=0755 varnel-e2e " + std::string(kRules) + " && "
                       "cp \"$1\" " + std::string(kRules) + "/10-varnel-e2e.rules && "
                       "exec /usr/bin/dbus-daemon --system --nofork --nopidfile",
                       "sh", rule.string()});
  if (bus_ < 0 || !wait_until([this] { return bus_answers(bus_); }, 10s)) {
    return std::unexpected("the system message bus did not start in the test's namespace");
  }
  // Started only once the bus answers, because polkitd has to claim its name there.
  const process::Command polkitd = inside({kPolkitd, {"--no-debug"}});
  std::vector<std::string> argv{polkitd.program};
  argv.insert(argv.end(), polkitd.args.begin(), polkitd.args.end());
  polkitd_ = start_daemon(argv);
  const process::Command owner = inside({"dbus-send",
                                         {"--system", "--print-reply", "--reply-timeout=2000",
                                          "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.PolicyKit1"}});
  // A running process is not enough: polkitd is ready for requests only when it owns its bus name,
  // which dbus-send prints as "boolean true". The first test skips the 10-second wait when the
  // spawn itself failed.
  const bool on_bus = polkitd_ > 0 && wait_until(
                                          [&] {
                                            auto r = process::run_captured(owner);
                                            return r && r->exit_code == 0 &&
                                                   r->out.find("boolean true") != std::string::npos;
                                          },
                                          10s);
  if (!on_bus) return std::unexpected("polkitd did not start in the test's namespace");

  // polkit answers by the rule: the allowed program is let through (the helper without its
  // argument ends at once with 2).
  const process::Command probe =
      inside({"setsid",
              {"-w", "timeout", "10", "setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
               "--clear-groups", "--", "/usr/bin/env", "-C", "/", "/usr/bin/pkexec", programs.allowed.string()}});
  auto r = process::run_captured(probe);
  // Exit code 2 can be told apart from the other outcomes: pkexec itself ends with 126 or 127 when
  // it does not run the program, and timeout with 124.
  if (!r || r->exit_code != 2) {
    return std::unexpected("polkit does not apply the test's rule: " +
                           (r ? "exit " + std::to_string(r->exit_code) + ": " + r->err : r.error().text()));
  }
  return {};
}

// Copes with any stage of construction: stop_daemon ignores ids of -1, and the flag and the name
// guard the rest. polkitd goes first because it is a client of the bus.
PolkitStage::~PolkitStage() {
  stop_daemon(polkitd_);
  stop_daemon(bus_);  // the last process in the namespace: its mounts go with it
  std::error_code ec;
  // remove, unlike remove_all, deletes the folder only if it is empty, so anything put there
  // meanwhile survives.
  if (made_run_dbus_) fs::remove("/run/dbus", ec);
  if (!user_.empty()) (void)process::run_captured({"userdel", {user_}});
}

}  // namespace varnel::e2e
