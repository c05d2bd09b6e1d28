// The helper's pipe end against the application's client end, on this machine's pipe facility.
#include "pipe_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "helper_client/frame.hpp"
#include "helper_client/pipe.hpp"
#include "helper_client/pipe_path.hpp"
#include "launch/current_process.hpp"

namespace varnel::helper {

// Whether another client can open the pipe while one is attached (it must not).
bool second_client_gets_in(const std::string& name);

namespace {

std::string unique_pipe(const char* what) {
  return "\\\\.\\pipe\\varnel-test-" + std::string(what) + "-" + std::to_string(current_process_id());
}

struct PipeCleanup {
  std::string name;
  ~PipeCleanup() {
    std::error_code ec;
    std::filesystem::remove_all(pipe_socket_dir(name), ec);
  }
};

TEST(PipeServer, ServesOneClientThatConnectedBeforeTheWait) {
  const std::string name = unique_pipe("one");
  PipeCleanup cleanup{name};
  auto server = create_pipe_server(name, PipeAccess{});
  ASSERT_TRUE(server) << server.error().detail;

  // The client is attached before wait_client is called.
  auto client = open_pipe_client(name);
  ASSERT_TRUE(client) << client.error().text();
  PipeStream stream(*client);
  ASSERT_TRUE(wait_client(**server));

  EXPECT_FALSE(second_client_gets_in(name));

  std::string hello = "hello";
  ASSERT_TRUE(write_frame(stream, 'C', std::as_bytes(std::span(hello))));
  auto frame = read_frame(**server);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind, 'C');
  EXPECT_EQ(frame->payload.size(), 5u);
  std::string reply = "ok";
  ASSERT_TRUE(write_frame(**server, 'C', std::as_bytes(std::span(reply))));
  auto back = read_frame(stream);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->payload.size(), 2u);
}

TEST(PipeServer, ANameInUseIsNeverJoined) {
  const std::string name = unique_pipe("taken");
  PipeCleanup cleanup{name};
  auto first = create_pipe_server(name, PipeAccess{});
  ASSERT_TRUE(first) << first.error().detail;
  auto second = create_pipe_server(name, PipeAccess{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, "RK-HELPER-PROTOCOL");
#ifdef _WIN32
  EXPECT_TRUE(second.error().detail.starts_with("CreateNamedPipeW: win32 ")) << second.error().detail;
#else
  EXPECT_TRUE(second.error().detail.starts_with("bind ")) << second.error().detail;
#endif
}

}  // namespace
}  // namespace varnel::helper
