// The socket stand-in lets in only root and the served user.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "helper_client/pipe.hpp"
#include "helper_client/pipe_path.hpp"
#include "pipe_server.hpp"
#include "support/temp_dir.hpp"

namespace varnel::helper {
namespace {

// Runs `act` in a child process as user and group `id`; the child's exit code comes from `act`.
template <class F>
pid_t fork_as(uid_t id, F act) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(2);
    ::_exit(act());
  }
  return child;
}

int exit_code_of(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(PipeServerLinux, TheSocketIsPrivate) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the socket to another user";
  const std::string name = "\\\\.\\pipe\\varnel-test-private-" + varnel::testing::random_suffix();
  auto server = create_pipe_server(name, PipeAccess{4242});
  ASSERT_TRUE(server) << server.error().detail;
  struct stat st;
  ASSERT_EQ(::lstat(pipe_socket_path(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, 4242u);  // handed to the served user
  ASSERT_EQ(::lstat(pipe_socket_dir(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, 4242u);  // the folder the helper made too, as the application makes it
  server->reset();
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(pipe_socket_dir(name), ec));
}

// The peer's credentials decide on their own: with the socket opened to everybody, a client of
// another user connects, is dropped unserved, and the server goes on to serve the
// served user.
TEST(PipeServerLinux, APeerOfAnotherUserIsDroppedByItsCredentials) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string name = "\\\\.\\pipe\\varnel-test-peer-" + varnel::testing::random_suffix();
  auto server = create_pipe_server(name, PipeAccess{4242});
  ASSERT_TRUE(server) << server.error().detail;
  ASSERT_EQ(::chmod(pipe_socket_dir(name).c_str(), 0755), 0);
  ASSERT_EQ(::chmod(pipe_socket_path(name).c_str(), 0666), 0);

  int connected[2];
  ASSERT_EQ(::pipe(connected), 0);
  // Exit codes: 3 could not connect, 4 dropped (end of data), 5 served (read the server's byte).
  pid_t other = fork_as(65534, [&] {
    ::close(connected[0]);
    auto h = open_pipe_client(name);
    if (!h) return 3;
    (void)::write(connected[1], "c", 1);
    std::byte b[1];
    auto n = pipe_read(*h, b);
    return n && *n == 0 ? 4 : 5;
  });
  ::close(connected[1]);
  char c = 0;
  ASSERT_EQ(::read(connected[0], &c, 1), 1) << "the other user could not connect";  // queued before the app's
  ::close(connected[0]);
  pid_t app = fork_as(4242, [&] {
    auto h = open_pipe_client(name);
    if (!h) return 3;
    std::byte b[1];
    auto n = pipe_read(*h, b);
    return n && *n == 1 && b[0] == std::byte{'x'} ? 0 : 4;
  });

  ASSERT_TRUE(wait_client(**server));
  const std::byte x{'x'};
  ASSERT_TRUE((*server)->write(std::span(&x, 1)));
  EXPECT_EQ(exit_code_of(other), 4);
  EXPECT_EQ(exit_code_of(app), 0);
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(pipe_socket_path(name), ec));  // one client only: the name is gone
  server->reset();
  std::filesystem::remove_all(pipe_socket_dir(name), ec);
}

// A socket folder made before the helper is used only when it is private to the served user (or
// root's, when root started the application).
TEST(PipeServerLinux, ASocketFolderNotPrivateToTheServedUserIsRefused) {
  const uid_t me = ::geteuid();
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool used;
  } cases[] = {
      {"others can write it", me, 0777, false},
      {"the group can write it", me, 0770, false},
      {"another user's", 4243, 0700, false},
      {"the served user's", 4242, 0700, true},
      {"root's", 0, 0700, true},
  };
  for (const Case& c : cases) {
    if (c.owner != me && me != 0) continue;  // only root can give a folder away
    SCOPED_TRACE(c.what);
    const std::string name = "\\\\.\\pipe\\varnel-test-folder-" + varnel::testing::random_suffix();
    const auto dir = pipe_socket_dir(name);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    ASSERT_EQ(::chown(dir.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    auto server = create_pipe_server(name, PipeAccess{me == 0 ? 4242u : me});
    if (c.used) {
      EXPECT_TRUE(server) << server.error().detail;
    } else {
      ASSERT_FALSE(server);
      EXPECT_EQ(server.error().detail, "socket folder " + dir.string() + " is not private");
    }
    if (server) server->reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

// A link put at the socket folder's place before the helper starts is refused, whether it leads
// to a folder that would pass as private or to nothing yet; nothing is made where it leads.
TEST(PipeServerLinux, ALinkAtTheSocketFoldersPlaceIsRefused) {
  const uid_t me = ::geteuid();
  varnel::testing::TempDir area("varnel-socket-link");
  ASSERT_FALSE(area.path().empty());
  const std::filesystem::path private_folder = area.path() / "private", nowhere = area.path() / "nowhere";
  ASSERT_TRUE(std::filesystem::create_directory(private_folder));
  ASSERT_EQ(::chmod(private_folder.c_str(), 0700), 0);
  for (const std::filesystem::path& target : {private_folder, nowhere}) {
    SCOPED_TRACE(target.string());
    const std::string name = "\\\\.\\pipe\\varnel-test-link-" + varnel::testing::random_suffix();
    const auto dir = pipe_socket_dir(name);
    std::filesystem::create_directory_symlink(target, dir);
    auto server = create_pipe_server(name, PipeAccess{me});
    EXPECT_FALSE(server);
    if (server) {
      server->reset();
    } else {
      EXPECT_EQ(server.error().detail, "socket folder " + dir.string() + " is not private");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir));
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    EXPECT_TRUE(std::filesystem::is_empty(private_folder));
    std::filesystem::remove(dir);
  }
}

}  // namespace
}  // namespace varnel::helper
