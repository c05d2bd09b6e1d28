// The client end over the real pipe (the named pipe on Windows, the socket on Linux), served
// from a thread of this test.
#include <gtest/gtest.h>

#include <thread>

#include "core/launch/test_pipe_server.hpp"
#include "digest/hex.hpp"
#include "helper_client/connect.hpp"
#include "helper_client/frame.hpp"
#include "helper_client/pipe_place.hpp"
#include "launch/current_process.hpp"
#include "launch/random.hpp"

namespace varnel {
namespace {

using namespace std::chrono_literals;

// Declared first in each test, so it is destroyed last: the server lets go of its end before the
// place of the pipe is removed.
struct PipeName {
  // Eight random bytes give 16 hex digits, which keeps test programs running side by side off each
  // other's pipe.
  std::string name = "\\\\.\\pipe\\varnel-test-" + hex_encode(*random_bytes(8));
  PipeName() { EXPECT_TRUE(make_pipe_place(name)); }
  ~PipeName() { remove_pipe_place(name); }
};

TEST(RealPipe, HelperThatGoesAwayEndsTheWait) {
  PipeName pipe;
  auto server = test::create_test_pipe_server(pipe.name);
  ASSERT_TRUE(server) << server.error().text();
  // The connected stream is local to the lambda, so returning closes it. The client has then sent
  // its hello and waits for an answer that never comes.
  std::thread helper([&] {
    auto s = (*server)->accept();
    ASSERT_TRUE(s);
    auto hello = read_frame(**s);
    EXPECT_TRUE(hello);
    // ends without answering
  });
  ConnectOptions o;
  o.round = 5s;
  auto link = connect_helper_pipe(pipe.name, o);
  ASSERT_TRUE(link) << link.error().debug();
  // The serving end is a thread of this same process, so the server pid is our own.
  EXPECT_EQ(link->server_pid(), current_process_id());
  auto r = link->handshake("token");
  helper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "RK-HELPER-PROTOCOL");
  EXPECT_EQ(r.error().params.at("detail"), "unexpected end of file");
  EXPECT_TRUE(link->send_cancel());  // the other end is gone: still a success
  close_pipe_handle(*link);
}

TEST(RealPipe, FramesBothWays) {
  PipeName pipe;
  auto server = test::create_test_pipe_server(pipe.name);
  ASSERT_TRUE(server) << server.error().text();
  std::vector<std::byte> got;
  std::thread helper([&] {
    auto s = (*server)->accept();
    ASSERT_TRUE(s);
    (void)read_frame(**s);
    EXPECT_TRUE(write_control(**s, control::Ready{}));
    // 3 * 1048576 + 5 bytes arrive as four data frames, and joined in order they must give the
    // input again.
    for (int i = 0; i < 4; ++i) {
      auto f = read_frame(**s);
      ASSERT_TRUE(f);
      got.insert(got.end(), f->payload.begin(), f->payload.end());
    }
    // One more frame follows the data before the client gets its answer. The count sent back is
    // the one the callback stores in `written`.
    auto poll = read_frame(**s);
    ASSERT_TRUE(poll);
    EXPECT_TRUE(write_control(**s, control::Progress{got.size()}));
  });
  auto link = connect_helper_pipe(pipe.name);
  ASSERT_TRUE(link) << link.error().debug();
  ASSERT_TRUE(link->handshake("t"));
  const std::vector<std::byte> data(3 * 1048576 + 5, std::byte{7});
  std::uint64_t written = 0;
  ASSERT_TRUE(link->write_data(data, [&](std::uint64_t n) { written = n; }));
  // Only after the join may `got` be read here, since the helper thread fills it without a lock.
  helper.join();
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(got, data);
  close_pipe_handle(*link);
}

// The place exists but nothing serves in it, so each attempt fails with error 2 (not found on both
// systems) until the 150 ms are used up. The last such error must show in the detail.
TEST(RealPipe, NoPipeWithinTheRound) {
  PipeName pipe;
  ConnectOptions o;
  o.round = 150ms;
  o.retry = 20ms;
  auto link = connect_helper_pipe(pipe.name, o);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().code, "RK-HELPER-PROTOCOL");
  EXPECT_TRUE(link.error().params.at("detail").starts_with("connect pipe: ")) << link.error().debug();
  EXPECT_TRUE(link.error().params.at("detail").ends_with("(os error 2)")) << link.error().debug();
}

}  // namespace
}  // namespace varnel
