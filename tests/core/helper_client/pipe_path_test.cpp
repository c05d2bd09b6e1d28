/*
 * Checks how a pipe name becomes a socket path: the pipe prefix is dropped and the rest names a
 * folder under /tmp.
 */
#include "helper_client/pipe_path.hpp"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(PipePath, NamedAfterThePipe) {
  EXPECT_EQ(pipe_socket_path("\\\\.\\pipe\\varnel-00ff"), std::filesystem::path("/tmp/varnel-00ff/pipe"));
  EXPECT_EQ(pipe_socket_dir("\\\\.\\pipe\\varnel-00ff"), std::filesystem::path("/tmp/varnel-00ff"));
  EXPECT_EQ(pipe_socket_path("plain_name.1"), std::filesystem::path("/tmp/plain_name.1/pipe"));
  // Unusable names give an empty path; a slash or ".." would otherwise change which folder is
  // meant.
  for (const char* bad : {"", "\\\\.\\pipe\\", "\\\\.\\pipe\\..", "\\\\.\\pipe\\.", "\\\\.\\pipe\\a/b",
                          "\\\\.\\pipe\\a b", "\\\\.\\pipe\\\xc3\xa9"}) {
    EXPECT_TRUE(pipe_socket_path(bad).empty()) << bad;
    EXPECT_TRUE(pipe_socket_dir(bad).empty()) << bad;
  }
}

}  // namespace
}  // namespace varnel
