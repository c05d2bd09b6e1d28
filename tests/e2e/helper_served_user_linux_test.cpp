// The real helper, run as root, serves one user: the one pkexec names, or root when root started
// it. A ticket or ticket folder that is not that user's alone is refused before anything is
// written, and in file_test mode it writes only a file of that user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "e2e_fixture.hpp"
#include "helper_as_user_linux.hpp"
#include "helper_client/connect.hpp"

namespace varnel {
namespace {

using namespace e2e;

class HelperServedUser : public E2EFolder {
 protected:
  void SetUp() override {
    E2EFolder::SetUp();
    if (IsSkipped()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the helper elevated beside a throw-away user; skipped";
    user_.emplace();
    if (!user_->made()) GTEST_SKIP() << "useradd could not make a throw-away user; skipped";
  }
  void TearDown() override {
    E2EFolder::TearDown();
    user_.reset();
  }

  static void put(const fs::path& p, std::string_view text, uid_t owner, mode_t mode) {
    auto f = os::File::open(p, os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(text));
    ASSERT_EQ(::chown(p.c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);  // after the chown, which clears the set-ID bits
  }
  static void own(const fs::path& p, uid_t owner, mode_t mode) {
    ASSERT_EQ(::chown(p.c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  }
  static struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
  }

  // The ticket for a file target in the folder `app`, made by the application's own code.
  void prepare_in(const fs::path& app, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(app, ec);
    auto p = prepare_helper_ticket(app, file_device(target), TicketMode::file_test, 10, std::string(64, '0'));
    ASSERT_TRUE(p) << p.error().debug();
    prepared_ = std::move(*p);
  }

  std::optional<ThrowawayUser> user_;
};

// Refused before the socket exists: nothing is written, the ticket and the existing target keep
// their bytes, and the log is written only into a folder that is the user's alone.
TEST_F(HelperServedUser, ATicketThatIsNotTheServedUsersAloneIsRefused) {
  const uid_t u = user_->uid();
  const std::string user = "user " + std::to_string(u);
  struct Case {
    const char* name;
    std::optional<uid_t> pkexec_uid;  // none: root started the helper directly
    uid_t folder_owner;
    mode_t folder_mode;
    uid_t ticket_owner;
    mode_t ticket_mode;
    std::string detail;  // of RK-HELPER-DENIED
    bool logged;         // the folder is the user's alone, so the log line lands there
  };
  const Case cases[] = {
      {"a group-writable ticket folder", u, u, 0770, u, 0600, "ticket folder is writable by others than " + user,
       false},
      {"a ticket folder every user may write", u, u, 0707, u, 0600,
       "ticket folder is writable by others than " + user, false},
      {"folder and ticket of another user, root started it", std::nullopt, u, 0700, u, 0600,
       "ticket folder belongs to " + user + ", not to user 0", false},
      {"folder and ticket of another user than pkexec names", 0, u, 0700, u, 0600,
       "ticket folder belongs to " + user + ", not to user 0", false},
      {"a ticket folder of another user", u, 0, 0700, u, 0600, "ticket folder belongs to user 0, not to " + user,
       false},
      {"a ticket whose owner is not PKEXEC_UID", u, u, 0700, 0, 0600, "ticket belongs to user 0, not to " + user,
       true},
      {"a ticket others may write", u, u, 0700, u, 0620, "ticket is writable by others than " + user, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path app = work_ / ("app" + std::to_string(n++));
    const fs::path target = app / "target.img";
    prepare_in(app, target);
    put(target, "keep", u, 0644);
    const std::string ticket_text = os::read_file(prepared_->ticket_path).value();
    own(app, c.folder_owner, c.folder_mode);
    own(prepared_->ticket_path, c.ticket_owner, c.ticket_mode);

    RunningHelper helper(prepared_->ticket_path, work_ / "stderr.txt", c.pkexec_uid);
    ASSERT_GT(helper.pid(), 0);
    const auto status = helper.wait();
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(exit_code(status), 3);
    const std::string line = "varnel-helper: RK-HELPER-DENIED: " + c.detail;
    EXPECT_EQ(helper.err(), line + "\n");
    EXPECT_EQ(os::read_file(prepared_->ticket_path).value_or("(gone)"), ticket_text);
    EXPECT_EQ(os::read_file(target).value_or("(gone)"), "keep");
    EXPECT_EQ(helper_log(), c.logged ? line + " (exit=3)\n" : "");
    std::error_code ec;
    EXPECT_FALSE(fs::exists(pipe_socket_path(prepared_->pipe_name), ec));
    fs::remove_all(pipe_socket_dir(prepared_->pipe_name), ec);
  }
}

// In file_test mode an existing target of another owner, or with a set-ID bit, is refused and
// never emptied; the user's own plain file is written, and a file the helper creates is the user's.
// The socket lets in the user and root.
TEST_F(HelperServedUser, AFileTestTargetMustBeTheUsersOwnFile) {
  const uid_t u = user_->uid();
  struct Case {
    const char* name;
    std::optional<uid_t> owner;  // none: no file there before
    mode_t mode;
    bool taken;
  };
  const Case cases[] = {
      {"root's set-user-ID program moved into the folder", 0, 04755, false},
      {"root's plain file", 0, 0644, false},
      {"the user's file with the set-user-ID bit", u, 04755, false},
      {"the user's file with the set-group-ID bit", u, 02755, false},
      {"the user's plain file", u, 0644, true},
      {"no file yet", std::nullopt, 0, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path app = work_ / ("app" + std::to_string(n++));
    const fs::path target = app / "target.img";
    prepare_in(app, target);
    if (c.owner) put(target, "keep", *c.owner, c.mode);
    own(app, u, 0700);
    own(prepared_->ticket_path, u, 0600);

    own(pipe_socket_dir(prepared_->pipe_name), u, 0700);  // made by the application, as the user

    RunningHelper helper(prepared_->ticket_path, work_ / "stderr.txt", u);
    ASSERT_GT(helper.pid(), 0);
    if (c.taken) {
      // The application, running as the user, is let in and served.
      EXPECT_TRUE(user_->run_as([&] {
        auto link = connect_helper_pipe(prepared_->pipe_name);
        return link && link->handshake(prepared_->token).has_value();
      })) << helper.err();
      helper.wait();
      const struct stat st = stat_of(target);
      EXPECT_EQ(st.st_uid, u);
      EXPECT_EQ(st.st_size, 0);  // emptied (or made) for the image
    } else {
      // Root is let in too.
      auto link = connect_helper_pipe(prepared_->pipe_name);
      ASSERT_TRUE(link) << link.error().debug() << helper.err();
      auto r = link->handshake(prepared_->token);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), CoreError::detail("RK-HELPER-DENIED", "filetest target is not the user's"));
      EXPECT_EQ(exit_code(helper.wait()), 3);
      EXPECT_EQ(helper.err(), "varnel-helper: RK-HELPER-DENIED: filetest target is not the user's\n");
      const struct stat st = stat_of(target);
      EXPECT_EQ(os::read_file(target).value_or("(gone)"), "keep");
      EXPECT_EQ(st.st_uid, *c.owner);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    std::error_code ec;
    fs::remove_all(pipe_socket_dir(prepared_->pipe_name), ec);
  }
}

}  // namespace
}  // namespace varnel
