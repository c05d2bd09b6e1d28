// The single instance on Linux: a lock and a path socket in a folder of the user's own.
//   - a later start hands its forward to the first, which gets it on its main loop and says so;
//   - a first that never answers, or closes unread, still ends a later start, which says why;
//   - places that anyone else can write are not used; whatever is at the lock's or socket's
//     name is replaced; names planted by another user neither stop the start nor receive its
//     forwards, and that user's connections are closed unread (as root, with a throw-away user);
//   - a slow peer is dropped at its deadline; only a complete forward reaches the main loop;
//   - idle peers cannot hold the channel: past the cap the oldest connection goes;
//   - out of descriptors, the listener rests instead of spinning and hears later starts again.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <expected>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "../commands_sync/scoped_env.hpp"
#include "os/single_instance.hpp"
#include "support/throwaway_user_linux.hpp"
#include "startup/start_app.hpp"
#include "support/failing_allocator.hpp"
#include "support/log_capture.hpp"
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

// True when the peer has closed `fd` (end of data) within `limit`; bytes before the end are
// collected into `got`.
bool closed_within(int fd, std::chrono::milliseconds limit, std::string* got = nullptr) {
  auto end = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left < 0 ? 0 : static_cast<int>(left)) <= 0) return false;
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return n == 0 || errno == ECONNRESET;
    if (got != nullptr) got->append(buf, static_cast<std::size_t>(n));
  }
}

// A later start's forward: nothing when taken, else why not.
std::expected<void, std::string> forward_from(const SingleInstance& later, const ForwardedStart& start) {
  std::string why;
  if (later.forward(start, &why)) return {};
  return std::unexpected(why);
}

// Sends a whole forward as a later start would, without waiting for anything.
void send_forward(int fd, const ForwardedStart& start) {
  std::string bytes = encode_forward(start);
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  shutdown(fd, SHUT_WR);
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
  auto delivered = std::async(std::launch::async, [&] { return forward_from(**later, sent); });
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

// A runtime folder given as a relative path, or empty, would be wherever the program happened to
// be started: it is never used, and the working folder is.
TEST_F(SingleInstanceLinux, ARelativeRuntimeFolderIsNeverUsed) {
  auto work = private_dir(tmp, "work");
  auto here = private_dir(tmp, "here");
  private_dir(tmp, "here/rt");
  struct BackAgain {
    std::filesystem::path cwd = std::filesystem::current_path();
    ~BackAgain() { std::filesystem::current_path(cwd); }
  } back;
  std::filesystem::current_path(here);
  for (const char* value : {"rt", "./rt", ""}) {
    SCOPED_TRACE(std::string("XDG_RUNTIME_DIR=") + value);
    varnel::testing::ScopedEnv rt{"XDG_RUNTIME_DIR", std::string(value)};
    auto s = SingleInstance::acquire(id, work);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE((*s)->is_first());
    EXPECT_TRUE(std::filesystem::exists(work / socket_file(id)));
    EXPECT_FALSE(std::filesystem::exists(here / "rt" / socket_file(id)));
    EXPECT_FALSE(std::filesystem::exists(here / socket_file(id)));
  }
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
  EXPECT_FALSE(forward_from(**later, {{"x"}, "/"}).has_value());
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

// A first that takes the connection but closes it unread: the later start tries again while its
// allowance lasts, then says why.
TEST_F(SingleInstanceLinux, AFirstThatClosesUnreadLeavesTheLaterStartSayingWhy) {
  auto work = private_dir(tmp, "work");
  int lock = open((work / lock_file(id)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, (work / socket_file(id)).c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  std::atomic<int> closed_unread{0};
  std::thread closer([&] {
    for (;;) {
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) return;
      ++closed_unread;
      close(c);
    }
  });
  InstanceRules rules;
  rules.delivery = 1000ms;
  auto later = SingleInstance::acquire(id, work, rules);
  ASSERT_TRUE(later.has_value());
  ASSERT_FALSE((*later)->is_first());
  auto t0 = Clock::now();
  auto sent = forward_from(**later, {{"x"}, "/"});
  auto spent = Clock::now() - t0;
  shutdown(listener, SHUT_RDWR);
  closer.join();
  close(listener);
  close(lock);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "it closed the connection before it took the forward");
  EXPECT_GE(spent, 1000ms) << "it gave up before its allowance was over";
  EXPECT_LT(spent, 3s);
  EXPECT_GT(closed_unread.load(), 1) << "a connection closed unread is made again";
}

// Any folder that someone besides the user can write is passed over: as the runtime folder (the
// working folder is used instead) and as the working folder (the start runs alone).
TEST_F(SingleInstanceLinux, FoldersOthersCanWriteAreNotUsed) {
  auto work = private_dir(tmp, "work");
  for (mode_t mode : {01777, 0777, 0770, 0730, 0720, 0703, 0702}) {
    SCOPED_TRACE(mode);
    auto shared = tmp.path() / ("shared" + std::to_string(mode));
    std::filesystem::create_directories(shared);
    ASSERT_EQ(chmod(shared.c_str(), mode), 0);
    {
      varnel::testing::ScopedEnv rt{"XDG_RUNTIME_DIR", shared.string()};
      auto s = SingleInstance::acquire(id, work);
      ASSERT_TRUE(s.has_value());
      EXPECT_TRUE((*s)->is_first());
      EXPECT_EQ((*s)->notice(), "XDG_RUNTIME_DIR " + shared.string() + " is not used: others can write it");
      EXPECT_FALSE(std::filesystem::exists(shared / socket_file(id)));
      EXPECT_FALSE(std::filesystem::exists(shared / lock_file(id)));
      EXPECT_TRUE(std::filesystem::exists(work / socket_file(id)));
    }
    // No place of the user's own at all: the start goes on alone and says so.
    auto s = SingleInstance::acquire(id, shared);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE((*s)->is_first());
    EXPECT_NE((*s)->notice().find("running without the single instance"), std::string::npos) << (*s)->notice();
    EXPECT_FALSE(std::filesystem::exists(shared / lock_file(id)));
    EXPECT_FALSE(forward_from(**s, {{"x"}, "/"}).has_value());
  }
}

// Whatever stands at the lock's or the socket's name is replaced by the user's own file and
// socket, and the instance it makes is the one instance: the next start forwards to it.
TEST_F(SingleInstanceLinux, WhateverIsAtTheLockOrSocketNameIsReplaced) {
  auto elsewhere = private_dir(tmp, "elsewhere");
  const auto target = elsewhere / "target";
  struct Case {
    const char* what;
    bool at_lock;  // else at the socket's name
    std::function<void(const std::filesystem::path&)> plant;
  };
  const std::vector<Case> cases = {
      {"a link to a file", true, [&](const auto& p) { ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0); }},
      {"a dangling link", true, [&](const auto& p) { ASSERT_EQ(symlink((elsewhere / "none").c_str(), p.c_str()), 0); }},
      {"a fifo", true, [&](const auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a link to a file", false, [&](const auto& p) { ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0); }},
      {"a plain file", false, [&](const auto& p) { ASSERT_TRUE(std::ofstream(p).good()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.at_lock ? " at the lock" : " at the socket"));
    auto work = private_dir(tmp, c.at_lock ? "lock" : "sock");
    std::filesystem::remove_all(work);
    work = private_dir(tmp, c.at_lock ? "lock" : "sock");
    { std::ofstream(target) << "kept"; }
    c.plant(work / (c.at_lock ? lock_file(id) : socket_file(id)));

    auto first = SingleInstance::acquire(id, work);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE((*first)->is_first());
    EXPECT_EQ((*first)->notice(), "");
    MainLoop loop;
    std::vector<ForwardedStart> got;
    (*first)->listen([&](ForwardedStart s) { got.push_back(std::move(s)); }, loop.post());
    struct stat st {};
    ASSERT_EQ(lstat((work / lock_file(id)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    ASSERT_EQ(lstat((work / socket_file(id)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept") << "the link's target was changed";

    auto later = SingleInstance::acquire(id, work);
    ASSERT_TRUE(later.has_value());
    ASSERT_FALSE((*later)->is_first()) << "two instances run";
    auto delivered = std::async(std::launch::async, [&] { return forward_from(**later, {{"again"}, "/"}); });
    EXPECT_TRUE(loop.pump_until([&] { return !got.empty(); }, 10s));
    auto sent = delivered.get();
    EXPECT_TRUE(sent.has_value()) << sent.error();
  }
}

// A peer that sends one byte at a time is closed at its overall deadline (each byte arrives well
// within any per-read limit); a forward cut short is not taken; neither reaches the main loop.
TEST_F(SingleInstanceLinux, OnlyACompleteForwardWithinItsDeadlineReachesTheMainLoop) {
  auto work = private_dir(tmp, "work");
  InstanceRules rules;
  rules.delivery = 1000ms;
  auto first = SingleInstance::acquire(id, work, rules);
  ASSERT_TRUE(first.has_value());
  MainLoop loop;
  std::vector<ForwardedStart> got;
  (*first)->listen([&](ForwardedStart s) { got.push_back(std::move(s)); }, loop.post());
  const auto path = work / socket_file(id);

  std::string bytes = encode_forward({{"slow"}, "/"});
  const int slow_fd = connect_to(path);
  ASSERT_GE(slow_fd, 0);
  auto slow = std::async(std::launch::async, [&, fd = slow_fd] {
    auto t0 = Clock::now();
    for (char b : bytes) {
      if (send(fd, &b, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(400ms);
    }
    return Clock::now() - t0;
  });
  // A forward cut short (its last NUL missing), then the end: closed without being taken.
  int cut = connect_to(path);
  ASSERT_GE(cut, 0);
  ASSERT_EQ(send(cut, bytes.data(), bytes.size() - 1, MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size() - 1));
  shutdown(cut, SHUT_WR);
  std::string answer;
  EXPECT_TRUE(closed_within(cut, 500ms, &answer));
  EXPECT_EQ(answer, "");
  close(cut);

  auto slow_for = slow.get();
  close(slow_fd);
  EXPECT_GE(slow_for, 900ms) << "the slow sender was cut off before its deadline";
  EXPECT_LT(slow_for, 2000ms) << "the slow sender was not cut off at its deadline";
  EXPECT_FALSE(loop.pump_until([&] { return !got.empty(); }, 100ms));

  // A whole forward is taken, and the sender told so.
  int whole = connect_to(path);
  ASSERT_GE(whole, 0);
  send_forward(whole, {{"whole"}, "/"});
  answer.clear();
  EXPECT_TRUE(closed_within(whole, 2s, &answer));
  EXPECT_EQ(answer, "\x06");
  close(whole);
  ASSERT_TRUE(loop.pump_until([&] { return !got.empty(); }, 2s));
  EXPECT_EQ(got[0], (ForwardedStart{{"whole"}, "/"}));
}

// Idle peers cannot hold the channel: the first keeps at most eight connections, and each one
// more closes the one kept longest at once; a later start is then heard well within its allowance.
TEST_F(SingleInstanceLinux, PastTheCapTheOldestConnectionGoesAndALaterStartIsHeard) {
  auto work = private_dir(tmp, "work");
  auto first = SingleInstance::acquire(id, work);  // the allowance of 10 s
  ASSERT_TRUE(first.has_value());
  MainLoop loop;
  std::vector<ForwardedStart> got;
  (*first)->listen([&](ForwardedStart s) { got.push_back(std::move(s)); }, loop.post());
  const auto path = work / socket_file(id);
  std::vector<int> idle;
  struct CloseAll {
    std::vector<int>& fds;
    ~CloseAll() {
      for (int fd : fds) close(fd);
    }
  } close_all{idle};
  auto open_idle = [&] {
    int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
    std::this_thread::sleep_for(30ms);  // taken in this order
  };
  for (int i = 0; i < 8; ++i) open_idle();
  for (std::size_t i = 0; i < idle.size(); ++i) EXPECT_FALSE(closed_within(idle[i], 200ms)) << i;

  for (std::size_t next = 8; next < 11; ++next) {
    open_idle();
    const std::size_t oldest = next - 8;
    EXPECT_TRUE(closed_within(idle[oldest], 1s)) << "connection " << oldest << " was kept past the cap";
    for (std::size_t i = oldest + 1; i <= next; ++i) EXPECT_FALSE(closed_within(idle[i], 0ms)) << i;
  }

  // Eight idle connections are held: a later start still gets through, at once.
  auto later = SingleInstance::acquire(id, work);
  ASSERT_TRUE(later.has_value());
  auto t0 = Clock::now();
  auto delivered = std::async(std::launch::async, [&] { return forward_from(**later, {{"real"}, "/"}); });
  ASSERT_TRUE(loop.pump_until([&] { return !got.empty(); }, 10s));
  auto sent = delivered.get();
  EXPECT_TRUE(sent.has_value()) << sent.error();
  EXPECT_LT(Clock::now() - t0, 2s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, std::vector<std::string>{"real"});
}

// Out of memory anywhere on the listener's thread while it takes a forward: that forward is lost
// and logged, the thread goes on, and the later start (which tries again) is heard. Each round
// fails one more allocation of that thread, until a round fails none.
TEST_F(SingleInstanceLinux, OutOfMemoryTheListenerLosesOneForwardAndGoesOn) {
  ::varnel::testing::ExemptThread test_thread;
  auto work = private_dir(tmp, "work");
  auto first = SingleInstance::acquire(id, work);
  ASSERT_TRUE(first.has_value());
  MainLoop loop;
  std::vector<ForwardedStart> got;
  (*first)->listen(
      [&](ForwardedStart s) {
        ::varnel::testing::ExemptThread recording;
        got.push_back(std::move(s));
      },
      loop.post());
  auto later = SingleInstance::acquire(id, work);
  ASSERT_TRUE(later.has_value());
  // Once before the rounds, so the thread is under way.
  auto warm = std::async(std::launch::async, [&] { return forward_from(**later, {{"warm"}, "/"}); });
  ASSERT_TRUE(loop.pump_until([&] { return !got.empty(); }, 10s));
  ASSERT_TRUE(warm.get().has_value());
  long rounds = 0;
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    got.clear();
    varnel::testing::LogMark mark;
    ::varnel::testing::fail_allocation(n);
    auto delivered = std::async(std::launch::async, [&] {
      ::varnel::testing::ExemptThread later_start;
      return forward_from(**later, {{"round"}, "/"});
    });
    const bool heard = loop.pump_until([&] { return !got.empty(); }, 10s);
    auto sent = delivered.get();
    const bool failed = ::varnel::testing::stop_failing();
    EXPECT_TRUE(heard);
    EXPECT_TRUE(sent.has_value()) << sent.error();
    std::vector<std::string> events;
    for (const auto& line : mark.lines("app")) events.push_back(line.event);
    EXPECT_EQ(events, failed ? std::vector<std::string>{"app.instance_forward_lost"} : std::vector<std::string>{});
    if (!failed) break;
    ++rounds;
  }
  EXPECT_GT(rounds, 1) << "the failing allocator did not reach the listener";
}

// Should the listener's thread end (here: no memory for its first step), it says so on standard
// error and in the log; later starts then say they were not answered.
TEST_F(SingleInstanceLinux, AListenerThatEndsSaysLaterStartsCanNoLongerReachIt) {
  ::varnel::testing::ExemptThread test_thread;
  auto work = private_dir(tmp, "work");
  auto first = SingleInstance::acquire(id, work);
  ASSERT_TRUE(first.has_value());
  varnel::testing::LogMark mark;
  MainLoop loop;
  ::testing::internal::CaptureStderr();
  ::varnel::testing::fail_allocation(0);
  (*first)->listen([](ForwardedStart) {}, loop.post());
  std::vector<varnel::testing::LogLine> lines;
  for (auto end = Clock::now() + 10s; lines.empty() && Clock::now() < end; std::this_thread::sleep_for(10ms))
    lines = mark.lines("app");
  const bool failed = ::varnel::testing::stop_failing();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].event, "app.instance_unreachable");
  EXPECT_EQ(lines[0].fields, (std::vector<std::pair<std::string, std::string>>{{"detail", "std::bad_alloc"}}));
  EXPECT_EQ(err, "Varnel: later starts can no longer reach this instance: std::bad_alloc\n");

  InstanceRules rules;
  rules.delivery = 300ms;
  auto later = SingleInstance::acquire(id, work, rules);
  ASSERT_TRUE(later.has_value());
  auto sent = forward_from(**later, {{"x"}, "/"});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "no answer within 300 ms");
}

// A later start that was not heard says so, in the program's words, and in the log.
TEST(LaterStart, ANotAnsweredForwardIsSaidOnStandardErrorAndLogged) {
  varnel::testing::LogMark mark;
  ::testing::internal::CaptureStderr();
  report_not_answered("no answer within 10000 ms");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Varnel is already running, but it did not answer: no answer within 10000 ms\n");
  auto lines = mark.lines("app");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].event, "app.not_answered");
  EXPECT_EQ(lines[0].fields,
            (std::vector<std::pair<std::string, std::string>>{{"detail", "no answer within 10000 ms"}}));
}

// The forward's form, and this process's own start as it would forward it.
TEST(ForwardedStartLinux, TheFormRoundTripsAndThisStartIsOurs) {
  for (const ForwardedStart& start : {ForwardedStart{{}, ""}, ForwardedStart{{"", "a b", "\xff"}, "/x"}})
    EXPECT_EQ(decode_forward(encode_forward(start)), start);
  for (std::string_view bad : {std::string_view(""), std::string_view("/\0a", 3), std::string_view("/")})
    EXPECT_EQ(decode_forward(bad), std::nullopt) << bad;
  const ForwardedStart ours = this_start();
  std::vector<std::string> args = ::testing::internal::GetArgvs();
  args.erase(args.begin());
  EXPECT_EQ(ours.args, args);
  EXPECT_EQ(ours.cwd, std::filesystem::current_path().string());
}

// Reads `n` bytes from `fd` within `limit`; false when they did not come.
bool read_exactly(int fd, void* out, std::size_t n, std::chrono::milliseconds limit) {
  auto* p = static_cast<char*>(out);
  auto end = Clock::now() + limit;
  while (n > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd pf{fd, POLLIN, 0};
    if (left <= 0 || poll(&pf, 1, static_cast<int>(left)) <= 0) return false;
    ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// A child process, killed and reaped when the test ends however it ends.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  int wait_status() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

// What the running instance saw while it had no descriptors left, then none for its wait.
struct Starved {
  long cpu_full_ms = -1;     // while accept had no descriptor, over 1.5 s
  long cpu_waitless_ms = -1; // while poll itself failed, over 1 s
  bool heard = false;        // the later start reached its main loop afterwards
};

long cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000L + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000L;
}

// The running instance in a child whose descriptor limit is lowered: first every descriptor is
// taken (accept fails), then the limit falls below what its wait watches (poll fails). It uses
// hardly any CPU in either, logs each once, and hears the waiting later start once it has room.
TEST_F(SingleInstanceLinux, OutOfDescriptorsTheListenerRestsAndHearsLaterStartsAgain) {
  auto work = private_dir(tmp, "work");
  varnel::testing::LogMark mark;
  Pipe report, full, done;
  Child child;
  child.pid = fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    InstanceRules rules;
    auto first = SingleInstance::acquire(id, work, rules);
    if (!first || !(*first)->is_first()) _exit(2);
    MainLoop loop;
    bool heard = false;
    (*first)->listen([&](ForwardedStart) { heard = true; }, loop.post());
    std::vector<int> taken;
    taken.reserve(1024);
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
    setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      int fd = dup(0);
      if (fd < 0) break;
      taken.push_back(fd);
    }
    char c = 'F';
    if (write(full.fd[1], &c, 1) != 1) _exit(3);
    Starved s;
    std::this_thread::sleep_for(200ms);  // the later start connects meanwhile
    long t0 = cpu_ms();
    std::this_thread::sleep_for(1500ms);
    s.cpu_full_ms = cpu_ms() - t0;
    rlimit none = old;
    none.rlim_cur = 1;
    setrlimit(RLIMIT_NOFILE, &none);
    t0 = cpu_ms();
    std::this_thread::sleep_for(1000ms);
    s.cpu_waitless_ms = cpu_ms() - t0;
    setrlimit(RLIMIT_NOFILE, &old);
    for (int fd : taken) close(fd);
    s.heard = loop.pump_until([&] { return heard; }, 5s);
    if (write(report.fd[1], &s, sizeof s) != sizeof s) _exit(4);
    // The instance stays until the later start has its answer.
    close(done.fd[1]);
    (void)read_exactly(done.fd[0], &c, 1, 20s);
    _exit(0);
  }
  char c = 0;
  ASSERT_TRUE(read_exactly(full.fd[0], &c, 1, 10s)) << "the child did not start its instance";
  auto later = SingleInstance::acquire(id, work);
  ASSERT_TRUE(later.has_value());
  ASSERT_FALSE((*later)->is_first());
  auto delivered = std::async(std::launch::async, [&] { return forward_from(**later, {{"starved"}, "/"}); });
  Starved s;
  ASSERT_TRUE(read_exactly(report.fd[0], &s, sizeof s, 20s));
  auto sent = delivered.get();
  close(std::exchange(done.fd[1], -1));
  EXPECT_EQ(child.wait_status(), 0);
  EXPECT_LT(s.cpu_full_ms, 300) << "the listener spins while accept fails";
  EXPECT_LT(s.cpu_waitless_ms, 200) << "the listener spins while its wait fails";
  EXPECT_TRUE(s.heard);
  EXPECT_TRUE(sent.has_value()) << sent.error();
  std::vector<std::string> events;
  for (const auto& line : mark.lines("app")) events.push_back(line.event);
  EXPECT_EQ(events, (std::vector<std::string>{"app.instance_accept_failed", "app.instance_wait_failed"}));
}

// ---- As root, against a throw-away unprivileged user ----

// A user with no home and no login, removed at the end of the test (after its processes, which
// are declared after it and so end first).
using OtherUser = varnel::testing::ThrowawayUser;

// A process of the other user: in `dir` (theirs) it holds the lock, listens at the socket name
// the root start would use, and binds the abstract name an older version used; it writes one byte
// to `ready` and keeps all of it until `hold` is closed.
pid_t plant_as(const OtherUser& u, const std::filesystem::path& dir, const std::string& lock, const std::string& sock,
               int ready[2], int hold[2]) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  close(ready[0]);
  close(hold[1]);
  u.become();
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
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a throw-away user (useradd); skipped";
  OtherUser other;
  if (!other.made()) GTEST_SKIP() << "useradd could not make a throw-away user; skipped";

  // The other user's own folder, with the lock held and a socket listening at root's names.
  auto theirs = tmp.path() / "theirs";
  std::filesystem::create_directories(theirs);
  ASSERT_EQ(chown(theirs.c_str(), other.uid(), other.gid()), 0);
  chmod(tmp.path().c_str(), 0755);
  chmod(theirs.c_str(), 0755);
  Pipe ready, hold;
  Child planter;
  planter.pid = plant_as(other, theirs, lock_file(id), socket_file(id), ready.fd, hold.fd);
  close(std::exchange(hold.fd[0], -1));
  close(std::exchange(ready.fd[1], -1));
  char c = 0;
  ASSERT_TRUE(read_exactly(ready.fd[0], &c, 1, 10s)) << "the other user's process could not plant its names";

  // 1. The runtime folder points at the other user's folder: not used; the start is the first.
  auto work = private_dir(tmp, "work");
  {
    varnel::testing::ScopedEnv rt{"XDG_RUNTIME_DIR", theirs.string()};
    auto s = SingleInstance::acquire(id, work);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE((*s)->is_first());
    EXPECT_NE((*s)->notice().find("belongs to user " + std::to_string(other.uid())), std::string::npos)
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
  auto delivered = std::async(std::launch::async, [&] { return forward_from(**later, {{"to root"}, "/"}); });
  EXPECT_TRUE(loop.pump_until([&] { return !got.empty(); }, 10s));
  auto sent = delivered.get();
  EXPECT_TRUE(sent.has_value()) << sent.error();

  // 3. The other user reaches root's socket (opened up here on purpose) and sends a whole
  // forward: the connection is closed at once, unread and untaken, and nothing reaches the loop.
  ASSERT_EQ(chmod(mine.c_str(), 0711), 0);
  ASSERT_EQ(chmod((mine / socket_file(id)).c_str(), 0666), 0);
  const auto root_socket = mine / socket_file(id);
  Child peer;
  peer.pid = fork();
  ASSERT_GE(peer.pid, 0);
  if (peer.pid == 0) {
    other.become();
    int fd = connect_to(root_socket);
    if (fd < 0) _exit(3);
    std::string bytes = encode_forward({{"from another user"}, "/"});
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      _exit(errno == EPIPE || errno == ECONNRESET ? 0 : 4);  // already closed
    shutdown(fd, SHUT_WR);
    std::string answer;
    if (!closed_within(fd, 2s, &answer)) _exit(5);  // kept open
    _exit(answer.empty() ? 0 : 6);                  // 6: told it was taken
  }
  const int peer_status = peer.wait_status();
  EXPECT_TRUE(WIFEXITED(peer_status) && WEXITSTATUS(peer_status) == 0) << "peer status " << peer_status;
  EXPECT_FALSE(loop.pump_until([&] { return got.size() > 1; }, 300ms)) << "another user's forward was taken";

  close(std::exchange(hold.fd[1], -1));
  const int status = planter.wait_status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's socket heard from root";
}

}  // namespace
}  // namespace varnel::app
