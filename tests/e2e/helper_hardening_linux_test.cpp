// The real helper against a hostile program of the application's user: whatever that program
// does to the ticket's folder or the socket's folder once the helper has taken them, the helper
// writes nothing outside them; hostile tickets end it at once; it leaves no socket behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "e2e_fixture.hpp"
#include "helper_as_user_linux.hpp"
#include "helper_client/connect.hpp"
#include "process/process.hpp"

namespace varnel {
namespace {

using namespace e2e;
using namespace std::chrono_literals;

bool wait_for(const fs::path& p, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  struct stat st;
  while (::lstat(p.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class HelperHardening : public E2EFolder {
 protected:
  void write(const fs::path& p, std::string_view text) {
    auto f = os::File::open(p, os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(text));
  }
  // The ticket for a file target in `dir`, made by the application's own code.
  void prepare_in(const fs::path& dir, const fs::path& target) {
    auto p = prepare_helper_ticket(dir, file_device(target), TicketMode::file_test, 10, std::string(64, '0'));
    ASSERT_TRUE(p) << p.error().debug();
    prepared_ = std::move(*p);
  }
  fs::path socket_dir() const { return pipe_socket_dir(prepared_->pipe_name); }
};

// The user's program renames the ticket's folder once the helper has read the ticket and puts a
// link to a folder of root's in its place. Neither the target nor the helper log reach that folder.
TEST_F(HelperHardening, AFolderSwappedAfterTheTicketWasReadLeadsNowhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the helper elevated beside an ordinary user";
  ThrowawayUser user;
  if (!user.made()) GTEST_SKIP() << "useradd is not available";

  struct Case {
    const char* name;
    const char* target;  // the file_test target's name in the ticket's folder
    bool right_token;
    std::string detail;  // the RK-HELPER-DENIED detail the helper ends with
  };
  const std::vector<Case> cases = {
      {"the target", "system.dat", true, "filetest target outside the ticket folder"},
      {"the log", "target.img", false, "token hash mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = work_ / c.name;  // the user's own folder
    const fs::path app = home / "app";     // the ticket's folder
    const fs::path moved = home / "app.old";
    const fs::path outside = work_ / (std::string(c.name) + "-root");  // root's, not the user's
    std::error_code ec;
    fs::create_directories(app, ec);
    fs::create_directories(outside, ec);
    ASSERT_EQ(::chown(home.c_str(), user.uid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chown(app.c_str(), user.uid(), static_cast<gid_t>(-1)), 0);
    write(outside / "system.dat", "keep");

    prepare_in(app, app / c.target);
    ASSERT_EQ(::chown(prepared_->ticket_path.c_str(), user.uid(), static_cast<gid_t>(-1)), 0);
    const fs::path log_name = helper_log_path(prepared_->ticket_path).filename();

    RunningHelper helper(prepared_->ticket_path, work_ / "stderr.txt", user.uid());
    ASSERT_GT(helper.pid(), 0);
    // The socket exists once the ticket was read and deleted.
    ASSERT_TRUE(wait_for(pipe_socket_path(prepared_->pipe_name)));
    EXPECT_FALSE(ticket_exists());
    ASSERT_TRUE(user.run_as(
        [&] { return ::rename(app.c_str(), moved.c_str()) == 0 && ::symlink(outside.c_str(), app.c_str()) == 0; }));

    auto link = connect_helper_pipe(prepared_->pipe_name);
    ASSERT_TRUE(link) << link.error().debug();
    auto r = link->handshake(c.right_token ? prepared_->token : std::string(64, 'f'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::detail("RK-HELPER-DENIED", c.detail));
    EXPECT_EQ(exit_code(helper.wait()), 3) << helper.err();

    const std::string line = "varnel-helper: RK-HELPER-DENIED: " + c.detail;
    EXPECT_NE(helper.err().find(line + "\n"), std::string::npos) << helper.err();
    EXPECT_EQ(os::read_file(outside / "system.dat").value(), "keep");
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"system.dat"});
    EXPECT_EQ(os::read_file(moved / log_name).value_or(""), line + " (exit=3)\n");
    fs::remove_all(socket_dir(), ec);  // the application's to remove
  }
}

// The same for the socket's folder: renamed and replaced by a link once the socket is there, it
// no longer decides what the helper removes when it ends.
TEST_F(HelperHardening, ASocketFolderSwappedAfterTheSocketWasMadeLeadsNowhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the helper elevated beside an ordinary user";
  ThrowawayUser user;
  if (!user.made()) GTEST_SKIP() << "useradd is not available";
  const fs::path outside = work_ / "root";
  std::error_code ec;
  fs::create_directories(outside, ec);
  write(outside / "pipe", "keep");
  prepare_in(work_, target_);
  ASSERT_EQ(::chown(work_.c_str(), user.uid(), static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chown(prepared_->ticket_path.c_str(), user.uid(), static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chown(socket_dir().c_str(), user.uid(), static_cast<gid_t>(-1)), 0);
  const fs::path moved = socket_dir().string() + ".old";

  RunningHelper helper(prepared_->ticket_path, work_ / "stderr.txt", user.uid());
  ASSERT_TRUE(wait_for(pipe_socket_path(prepared_->pipe_name)));
  ASSERT_TRUE(user.run_as([&] {
    return ::rename(socket_dir().c_str(), moved.c_str()) == 0 && ::symlink(outside.c_str(), socket_dir().c_str()) == 0;
  }));
  ::kill(helper.pid(), SIGTERM);
  auto status = helper.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
  EXPECT_EQ(os::read_file(outside / "pipe").value_or(""), "keep");
  EXPECT_EQ(names_in(moved), std::vector<std::string>{});  // its own socket went, from the folder it held
  fs::remove_all(moved, ec);
}

// However the helper ends before a client came, its socket is gone, and so is the socket folder
// when the helper made it (the application removes the one it made).
TEST_F(HelperHardening, NoSocketIsLeftAfterAnEarlyEnd) {
  struct Case {
    const char* name;
    bool helper_made_folder;
    bool terminate;  // SIGTERM once the socket is there; else the watchdog ends it (parent gone)
  };
  const std::vector<Case> cases = {
      {"helper's folder, watchdog", true, false},
      {"helper's folder, terminated", true, true},
      {"application's folder, watchdog", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare_in(work_, target_);
    if (!c.terminate) rewrite_ticket([](Ticket& t) { t.parent_pid = 0x7ffffff0u; });
    std::error_code ec;
    if (c.helper_made_folder) fs::remove(socket_dir(), ec);
    RunningHelper helper(prepared_->ticket_path, work_ / "stderr.txt");
    if (c.terminate) {
      ASSERT_TRUE(wait_for(pipe_socket_path(prepared_->pipe_name)));
      ::kill(helper.pid(), SIGTERM);
    }
    auto status = helper.wait();
    ASSERT_TRUE(status);
    if (c.terminate) {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    } else {
      EXPECT_EQ(exit_code(status), 4) << helper.err();
    }
    EXPECT_FALSE(fs::exists(pipe_socket_path(prepared_->pipe_name), ec));
    EXPECT_EQ(fs::exists(socket_dir(), ec), !c.helper_made_folder);
    fs::remove_all(socket_dir(), ec);
  }
}

// Tickets that could hold the helper before its watchdog exists, or that lie behind a link, end
// it at once with exit code 3 and a "read ticket: " or "parse ticket: " failure. Nothing ever
// writes into the pipe or comes to the end of the device, so a helper that waited on either would
// never end by itself: that it ends, and with the failure that names the file's kind, shows it
// waited on neither, however slowly it is started.
TEST_F(HelperHardening, HostileTicketsEndTheHelperAtOnce) {
  std::error_code ec;
  const fs::path real = work_ / "real";
  fs::create_directories(real, ec);
  write(real / "ticket-0c0d.json", "{}");
  ASSERT_EQ(::symlink(real.c_str(), (work_ / "linked").c_str()), 0);
  struct Case {
    const char* name;
    fs::path ticket;
    std::function<void()> make;
    std::string detail;  // how the failure line starts after the code
    bool left;           // the ticket is still there afterwards
    bool logged;         // the log beside the ticket holds the line
  };
  const fs::path here = work_ / "ticket-0c0d.json";
  const std::vector<Case> cases = {
      {"a pipe", here, [&] { ASSERT_EQ(::mkfifo(here.c_str(), 0600), 0); }, "read ticket: not a regular file", true,
       true},
      {"a link to an endless device", here, [&] { ASSERT_EQ(::symlink("/dev/zero", here.c_str()), 0); },
       "read ticket: Too many levels of symbolic links (os error 40)", true, true},
      {"a file past the bound", here, [&] { write(here, std::string(64 * 1024 + 1, ' ')); },
       "parse ticket: ticket too large", false, true},
      {"in a folder that is a link", work_ / "linked" / "ticket-0c0d.json", [] {},
       "read ticket: Not a directory (os error 20)", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(here, ec);
    fs::remove(work_ / "helper-0c0d.log", ec);
    c.make();
    RunningHelper helper(c.ticket, work_ / "stderr.txt");
    auto status = helper.wait();
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(exit_code(status), 3);
    const std::string line = "varnel-helper: RK-HELPER-PROTOCOL: " + c.detail;
    EXPECT_EQ(helper.err(), line + "\n");
    EXPECT_EQ(fs::exists(fs::symlink_status(c.ticket, ec)), c.left);
    EXPECT_EQ(os::read_file(work_ / "helper-0c0d.log").value_or(""), c.logged ? line + " (exit=3)\n" : "");
  }
  // Nothing was read or written through the linked folder.
  EXPECT_EQ(names_in(real), std::vector<std::string>{"ticket-0c0d.json"});
}

}  // namespace
}  // namespace varnel
