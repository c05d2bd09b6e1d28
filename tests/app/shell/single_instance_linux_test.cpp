#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <cstring>
#include <cstddef>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "startup/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace varnel::app {
namespace {

std::string unique_id() { return "test.varnel." + varnel::testing::random_suffix(); }

TEST(SingleInstance, SecondStartForwardsToTheFirst) {
  const std::string id = unique_id();
  auto first = SingleInstance::claim(id, {});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->role(), SingleInstance::Role::first);

  ForwardedStart sent{{"varnel", "--x", "\xff"}, "/home/someone"};
  auto second = std::async(std::launch::async, [&] { return SingleInstance::claim(id, sent); });
  pollfd p{first->listen_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10'000), 1);
  auto got = first->accept_forward();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, (std::vector<std::string>{"varnel", "--x", "\xEF\xBF\xBD"}));
  EXPECT_EQ(got->cwd, "/home/someone");
  auto s = second.get();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->role(), SingleInstance::Role::second);

  // Another identifier is another instance.
  auto other = SingleInstance::claim(id + ".other", {});
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->role(), SingleInstance::Role::first);
}

TEST(SingleInstance, AnUnreachableFirstStillMakesASecondStart) {
  const std::string id = unique_id();
  // Holds the name without listening: every connection is refused.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string name = SingleInstance::socket_name(id, getuid());
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), offsetof(sockaddr_un, sun_path) + 1 + name.size()), 0);

  auto t0 = std::chrono::steady_clock::now();
  auto s = SingleInstance::claim(id, {{"varnel"}, "/"});
  auto spent = std::chrono::steady_clock::now() - t0;
  close(fd);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->role(), SingleInstance::Role::second);
  // 40 attempts 25 ms apart.
  EXPECT_GE(spent, std::chrono::milliseconds(900));
  EXPECT_LT(spent, std::chrono::seconds(10));
}

TEST(SingleInstance, AFirstThatNeverReadsIsGivenUpAfterTheDeliveryTime) {
  const std::string id = unique_id();
  auto first = SingleInstance::claim(id, {});
  ASSERT_TRUE(first.has_value());
  ReachRule rule;
  rule.delivery = std::chrono::milliseconds(200);
  auto s = SingleInstance::claim(id, {{"varnel"}, "/"}, rule);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->role(), SingleInstance::Role::second);
  // The first instance is released again once the holder goes away.
  { SingleInstance gone = std::move(*first); }
  auto again = SingleInstance::claim(id, {});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->role(), SingleInstance::Role::first);
}

}  // namespace
}  // namespace varnel::app
