// The socket stand-in lets in only root, the helper's own user and the application's user.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "helper_client/pipe.hpp"
#include "helper_client/pipe_path.hpp"
#include "pipe_server.hpp"

namespace varnel::helper {
namespace {

TEST(PipeServerLinux, OtherUsersAreTurnedAwayAndTheSocketIsPrivate) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string name = "\\\\.\\pipe\\varnel-test-peer-" + std::to_string(::getpid());
  const auto dir = pipe_socket_dir(name);
  auto server = create_pipe_server(name, PipeAccess{4242});
  ASSERT_TRUE(server) << server.error().detail;
  struct stat st;
  ASSERT_EQ(::lstat(pipe_socket_path(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, 4242u);  // handed to the application's user

  // A client of another user connects at the socket level but is dropped at once.
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto h = open_pipe_client(name);
    if (!h) ::_exit(3);  // no access to the socket at all: also refused
    std::byte b[1];
    auto n = pipe_read(*h, b);
    ::_exit(n && *n == 0 ? 4 : 5);  // dropped: end of data
  }
  int status = 0;
  // The server keeps waiting for the right client; serve one of the application's user.
  pid_t app = ::fork();
  if (app == 0) {
    ::waitpid(child, nullptr, 0);
    if (::setgid(4242) != 0 || ::setuid(4242) != 0) ::_exit(2);
    auto h = open_pipe_client(name);
    ::_exit(h ? 0 : 3);
  }
  ASSERT_TRUE(wait_client(**server));
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4)) << status;
  ASSERT_EQ(::waitpid(app, &status, 0), app);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(pipe_socket_path(name), ec));  // one client only: the name is gone
  std::filesystem::remove_all(dir, ec);
}

TEST(PipeServerLinux, ASocketFolderOthersCanWriteIsRefused) {
  const std::string name = "\\\\.\\pipe\\varnel-test-open-" + std::to_string(::getpid());
  const auto dir = pipe_socket_dir(name);
  std::error_code ec;
  std::filesystem::create_directory(dir, ec);
  ::chmod(dir.c_str(), 0777);
  auto server = create_pipe_server(name, PipeAccess{});
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().detail, "socket folder " + dir.string() + " is not private");
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace varnel::helper
