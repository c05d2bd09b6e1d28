#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process/process.hpp"

namespace varnel::process {
namespace {

TEST(RunCaptured, ChildSeesOnlyItsStandardDescriptors) {
  // A descriptor opened without close-on-exec must still not reach the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  auto r = run_captured({"sh", {"-c", "ls /proc/$$/fd"}});
  ::close(leaky);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "0\n1\n2\n");
  EXPECT_EQ(r->exit_code, 0);
}

TEST(RunCaptured, SignalEndsWithCodeAbove128) {
  auto r = run_captured({"sh", {"-c", "kill -9 $$"}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->exit_code, 128 + 9);
}

}  // namespace
}  // namespace varnel::process
