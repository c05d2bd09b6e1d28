// The single instance on Linux: a lock and a path socket in a folder of the user's own.
//   - a later start hands its forward to the first, which gets it on its main loop;
//   - a first that never answers still makes a later start (after the reach rule);
//   - places that are not the user's own are not used, and names planted there by another user
//     neither stop the start nor receive its forwards (as root, with a throw-away user);
//   - a slow or idle peer is dropped at its deadline and never reaches the main loop.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "../commands_sync/scoped_env.hpp"
#include "os/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace varnel::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string unique_id() { return "test.varnel." + varnel::testing::random_suffix(); }

std::filesystem::path private_dir(const varnel::testing::TempDir& t, const char* name) {
  auto d = t.path() / name;
  std::filesystem::create_directories(d);
  chmod(d.c_str(), 0700);
  return d;
}

std::string socket_file(const std::string& id) { return id + "-" + std::to_string(geteuid()) + ".sock"; }
std::string lock_file(const std::string& id) { return id + "-" + std::to_string(geteuid()) + ".lock"; }

// The main loop of a test: tasks posted from any thread, run when the test pumps.
struct MainLoop {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  SingleInstance::Post post() {
    return [this](std::function<void()> t) {
      std::lock_guard l(m);
      tasks.push_back(std::move(t));
      cv.notify_all();
    };
  }
  // Runs tasks until `done` or the time is up.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (!done()) {
      std::unique_lock l(m);
      if (!cv.wait_until(l, end, [&] { return !tasks.empty(); })) return done();
      auto t = std::move(tasks.front());
      tasks.pop_front();
      l.unlock();
      t();
    }
    return true;
  }
};

int connect_to(const std::filesystem::path& p) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class SingleInstanceLinux : public ::testing::Test {
 protected:
  varnel::testing::TempDir tmp{"varnel-instance"};
  varnel::testing::ScopedEnv no_runtime{"XDG_RUNTIME_DIR", std::nullopt};
  std::string id = unique_id();
};

TEST_F(SingleInstanceLinux, LaterStartForwardsToTheFirstOnItsMainLoop) {
  auto work = private_dir(tmp, "work");
  auto first = SingleInstance::acquire(id, work);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE((*first)->is_first());
  EXPECT_EQ((*first)->notice(), "");
  MainLoop loop;
  std::vector<ForwardedStart> got;
  const auto main_thread = std::this_thread::get_id();
  bool on_main = false;
  (*first)->listen(
      [&](ForwardedStart s) {
        on_main = std::this_thread::get_id() == main_thread;
        got.push_back(std::move(s));
      },
      loop.post());

  // The socket is the user's, 0600, in the working folder.
  struct stat st {};
  ASSERT_EQ(lstat((work / socket_file(id)).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());

  ForwardedStart sent{{"--x", "two words", "\xff"}, "/home/someone"};
  auto later = SingleInstance::acquire(id, work);
  ASSERT_TRUE(later.has_value());
  ASSERT_FALSE((*later)->is_first());
  auto delivered = std::async(std::launch::async, [&] { return (*later)->forward(sent); });
  ASSERT_TRUE(loop.pump_until([&] { return !got.empty(); }, 10s));
  EXPECT_TRUE(delivered.get().has_value());
  EXPECT_EQ(got.front(), sent);
  EXPECT_TRUE(on_main);

  // Another identifier is another instance; the runtime folder is preferred when it is ours.
  auto runtime = private_dir(tmp, "runtime");
  varnel::testing::ScopedEnv rt{"XDG_RUNTIME_DIR", runtime.string()};
  auto other = SingleInstance::acquire(id + ".other", work);
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE((*other)->is_first());
  EXPECT_TRUE(std::filesystem::exists(runtime / (id + ".other-" + std::to_string(geteuid()) + ".sock")));
}

TEST_F(SingleInstanceLinux, AFirstThatNeverAnswersStillMakesALaterStartAndAStaleSocketIsReplaced) {
  auto work = private_dir(tmp, "work");
  // A holder of the lock that never listens: every connection is refused.
  int lock = open((work / lock_file(id)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  auto later = SingleInstance::acquire(id, work);
  ASSERT_TRUE(later.has_value());
  ASSERT_FALSE((*later)->is_first());
  auto t0 = Clock::now();
  EXPECT_FALSE((*later)->forward({{"x"}, "/"}).has_value());
  auto spent = Clock::now() - t0;
  EXPECT_GE(spent, 900ms);  // 40 attempts 25 ms apart
  EXPECT_LT(spent, 10s);
  later->reset();

  // The holder ends and leaves a socket behind: the next start is the first and replaces it.
  close(lock);
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, (work / socket_file(id)).c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(stale);
  auto next = SingleInstance::acquire(id, work);
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE((*next)->is_first());
  int c = connect_to(work / socket_file(id));
  EXPECT_GE(c, 0) << "the new first instance listens at the name";
  if (c >= 0) close(c);
}

TEST_F(SingleInstanceLinux, FoldersOthersCanWriteAreNotUsed) {
  auto shared = tmp.path() / "shared";
  std::filesystem::create_directories(shared);
  chmod(shared.c_str(), 01777);
  auto work = private_dir(tmp, "work");
  {
    varnel::testing::ScopedEnv rt{"XDG_RUNTIME_DIR", shared.string()};
    auto s = SingleInstance::acquire(id, work);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE((*s)->is_first());
    EXPECT_NE((*s)->notice().find("XDG_RUNTIME_DIR"), std::string::npos) << (*s)->notice();
    EXPECT_FALSE(std::filesystem::exists(shared / socket_file(id)));
    EXPECT_TRUE(std::filesystem::exists(work / socket_file(id)));
  }
  // No place of the user's own at all: the start goes on alone and says so.
  auto s = SingleInstance::acquire(id, shared);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE((*s)->is_first());
  EXPECT_NE((*s)->notice().find("running without the single instance"), std::string::npos) << (*s)->notice();
  EXPECT_FALSE((*s)->forward({{"x"}, "/"}).has_value());
}

TEST_F(SingleInstanceLinux, ASlowSenderIsDroppedAtItsDeadlineAndIdlePeersBlockNothing) {
  auto work = private_dir(tmp, "work");
  InstanceRules rules;
  rules.delivery = 1000ms;
  auto first = SingleInstance::acquire(id, work, rules);
  ASSERT_TRUE(first.has_value());
  MainLoop loop;
  std::vector<ForwardedStart> got;
  (*first)->listen([&](ForwardedStart s) { got.push_back(std::move(s)); }, loop.post());
  const auto path = work / socket_file(id);

  // One byte every 0.4 s of a real forward: the first instance closes it at its overall deadline
  // (each byte arrives well within any per-read limit) and it never reaches the main loop.
  std::string bytes = encode_forward({{"slow"}, "/"});
  const int slow_fd = connect_to(path);
  ASSERT_GE(slow_fd, 0);
  auto slow = std::async(std::launch::async, [&, fd = slow_fd] {
    auto t0 = Clock::now();
    for (char b : bytes) {
      if (send(fd, &b, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(400ms);
    }
    close(fd);
    return Clock::now() - t0;
  });
  // 40 idle connections beside it: a few are kept until their deadline, the rest closed at once.
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    idle.push_back(fd);
  }
  auto slow_for = slow.get();
  EXPECT_LT(slow_for, 2500ms) << "the slow sender was not cut off at its deadline";
  // The main loop was never asked to wait: nothing incomplete was handed to it.
  EXPECT_FALSE(loop.pump_until([&] { return !got.empty(); }, 100ms));
  for (int fd : idle) close(fd);

  // Once the idle peers are gone, a later start is heard at once.
  auto later = SingleInstance::acquire(id, work);
  ASSERT_TRUE(later.has_value());
  auto t0 = Clock::now();
  auto delivered = std::async(std::launch::async, [&] { return (*later)->forward({{"real"}, "/"}); });
  ASSERT_TRUE(loop.pump_until([&] { return !got.empty(); }, 5s));
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_TRUE(delivered.get().has_value());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, std::vector<std::string>{"real"});
}

// ---- As root, against a throw-away unprivileged user ----

struct OtherUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  OtherUser() {
    name = "vnl" + varnel::testing::random_suffix().substr(0, 8);
    if (std::system(("useradd -M -N -s /usr/sbin/nologin " + name + " >/dev/null 2>&1").c_str()) != 0) return;
    if (passwd* p = getpwnam(name.c_str())) {
      uid = p->pw_uid;
      gid = p->pw_gid;
    }
  }
  ~OtherUser() {
    if (uid != 0) std::system(("userdel " + name + " >/dev/null 2>&1").c_str());
  }
};

// A process of the other user: in `dir` (theirs) it holds the lock, listens at the socket name
// the root start would use, and binds the abstract name an older version used; it writes one byte
// to `ready` and keeps all of it until `hold` is closed.
pid_t plant_as(const OtherUser& u, const std::filesystem::path& dir, const std::string& lock, const std::string& sock,
               int ready[2], int hold[2]) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  close(ready[0]);
  close(hold[1]);
  if (setgid(u.gid) != 0 || setuid(u.uid) != 0) _exit(2);
  int l = open((dir / lock).c_str(), O_RDWR | O_CREAT, 0666);
  if (l < 0 || flock(l, LOCK_EX) != 0) _exit(3);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, (dir / sock).c_str(), sizeof a.sun_path - 1);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0) _exit(4);
  chmod((dir / sock).c_str(), 0777);
  int ab = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un b{};
  b.sun_family = AF_UNIX;
  const std::string abstract = "com.quilmere.varnel-0-instance";
  std::memcpy(b.sun_path + 1, abstract.data(), abstract.size());
  bind(ab, reinterpret_cast<sockaddr*>(&b), offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
  listen(ab, 8);
  char c = 1;
  if (write(ready[1], &c, 1) != 1) _exit(5);
  // Accepts whatever comes, so a forward that reached this user would be seen by the test.
  pollfd p[2] = {{hold[0], POLLIN, 0}, {s, POLLIN, 0}};
  for (;;) {
    poll(p, 2, -1);
    if (p[0].revents != 0) _exit(0);
    int c2 = accept(s, nullptr, nullptr);
    if (c2 >= 0) {
      char buf[256];
      ssize_t n = read(c2, buf, sizeof buf);
      _exit(n > 0 ? 9 : 8);  // heard something from root: the test fails on this status
    }
  }
}

TEST_F(SingleInstanceLinux, AnotherUsersNamesNeitherStopTheStartNorHearItsForwards) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a throw-away user (useradd)";
  OtherUser other;
  if (other.uid == 0) GTEST_SKIP() << "useradd is not available here";

  // The other user's own folder, with the lock held and a socket listening at root's names.
  auto theirs = tmp.path() / "theirs";
  std::filesystem::create_directories(theirs);
  ASSERT_EQ(chown(theirs.c_str(), other.uid, other.gid), 0);
  chmod(tmp.path().c_str(), 0755);
  chmod(theirs.c_str(), 0755);
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  pid_t child = plant_as(other, theirs, lock_file(id), socket_file(id), ready, hold);
  close(hold[0]);
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the other user's process could not plant its names";

  // 1. The runtime folder points at the other user's folder: not used; the start is the first.
  auto work = private_dir(tmp, "work");
  {
    varnel::testing::ScopedEnv rt{"XDG_RUNTIME_DIR", theirs.string()};
    auto s = SingleInstance::acquire(id, work);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE((*s)->is_first());
    EXPECT_NE((*s)->notice().find("belongs to user " + std::to_string(other.uid)), std::string::npos)
        << (*s)->notice();
  }

  // 2. The same lock and socket, put into root's own working folder (their owner stays the
  // other user, and the lock stays held): removed, not obeyed; forwards reach root's instance.
  auto mine = private_dir(tmp, "mine");
  ASSERT_EQ(rename((theirs / lock_file(id)).c_str(), (mine / lock_file(id)).c_str()), 0);
  ASSERT_EQ(rename((theirs / socket_file(id)).c_str(), (mine / socket_file(id)).c_str()), 0);
  auto first = SingleInstance::acquire(id, mine);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE((*first)->is_first()) << (*first)->notice();
  MainLoop loop;
  std::vector<ForwardedStart> got;
  (*first)->listen([&](ForwardedStart s) { got.push_back(std::move(s)); }, loop.post());
  struct stat st {};
  ASSERT_EQ(lstat((mine / socket_file(id)).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto later = SingleInstance::acquire(id, mine);
  ASSERT_TRUE(later.has_value());
  ASSERT_FALSE((*later)->is_first());
  auto delivered = std::async(std::launch::async, [&] { return (*later)->forward({{"to root"}, "/"}); });
  EXPECT_TRUE(loop.pump_until([&] { return !got.empty(); }, 10s));
  EXPECT_TRUE(delivered.get().has_value());

  close(hold[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's socket heard from root";
  close(ready[0]);
}

}  // namespace
}  // namespace varnel::app
