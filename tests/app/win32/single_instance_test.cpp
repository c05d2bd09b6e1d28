// The single instance across real processes (instance_probe.cpp): a second start hands its
// arguments and directory to the first and ends with 0; when the first never answers it still
// ends with 0 once the reach rule (40 attempts, 25 ms apart) is spent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.hpp"
#include "os/single_instance.hpp"
#include "os/wide.hpp"
#include "support/temp_dir.hpp"

namespace varnel::app {
namespace {

using namespace std::chrono_literals;

// The process id keeps test runs going on at the same time from claiming each other's instance,
// and the given word does the same between tests.
std::string unique_identifier(const char* what) {
  return std::string("com.quilmere.varnel.test.") + what + "." + std::to_string(GetCurrentProcessId());
}

// Polls every 20 ms and returns false when the limit passes. It shows that the file exists, not
// that its content is complete.
bool wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(p)) return true;
    Sleep(20);
  }
  return false;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Hands each test the probe's path and a temporary folder; without the path, SetUp fails and the
// test body does not run.
class SingleInstanceProcesses : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(probe.empty()) << "VARNEL_PROBE is not set"; }
  std::wstring probe = test::env_path("VARNEL_PROBE");
  varnel::testing::TempDir dir{"varnel-instance"};
};

TEST_F(SingleInstanceProcesses, SecondStartForwardsArgumentsAndDirectoryAndEndsWithZero) {
  std::string id = unique_identifier("forward");
  auto ready = dir.path() / "ready", out = dir.path() / "forwarded";
  test::ChildProcess first;
  ASSERT_TRUE(first.start(probe, {L"first", os::to_wide(id), ready.wstring(), out.wstring()}));
  // The probe writes this file after its claim. Starting the second earlier could let it win the
  // claim, and it would exit with 3.
  ASSERT_TRUE(wait_for_file(ready, 60s));

  std::filesystem::path work = dir.path() / L"werk ü";
  std::filesystem::create_directories(work);
  test::ChildProcess second;
  ASSERT_TRUE(second.start(probe, {L"second", os::to_wide(id), L"--flag", L"two words", L"ünï"}, {},
                           work.wstring()));
  auto code = second.wait(60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  EXPECT_TRUE(second.out().starts_with("delivered")) << second.out();

  auto first_code = first.wait(60s);
  ASSERT_TRUE(first_code.has_value());
  EXPECT_EQ(*first_code, 0u);
  // The directory comes first, then one argument per line; the probe has already dropped the role
  // and the identifier.
  std::string expected = os::from_wide(work.wstring()) + "\n--flag\ntwo words\nünï\n";
  // Read after the first process has exited, so the file is fully written.
  EXPECT_EQ(slurp(out), expected);
}

TEST_F(SingleInstanceProcesses, SecondStartEndsWithZeroWhenTheFirstNeverAnswers) {
  std::string id = unique_identifier("silent");
  auto ready = dir.path() / "ready";
  test::ChildProcess holder;
  // The holder sleeps for 60 s, longer than this test needs; the destructor ends it.
  ASSERT_TRUE(holder.start(probe, {L"holder", os::to_wide(id), ready.wstring()}));
  ASSERT_TRUE(wait_for_file(ready, 60s));

  test::ChildProcess second;
  ASSERT_TRUE(second.start(probe, {L"second", os::to_wide(id), L"x"}));
  auto code = second.wait(60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  ASSERT_TRUE(second.out().starts_with("unreached ")) << second.out();
  // 40 looks, 25 ms apart: about one second, never much more.
  long ms = std::stol(second.out().substr(10));
  // 40 waits of 25 ms make 1000 ms and 39 make 975, so 900 leaves some slack; the wide upper bound
  // allows for a busy machine.
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 5000);
}

TEST(SingleInstance, TheFirstClaimOwnsTheInstanceAndASecondClaimDoesNot) {
  std::string id = unique_identifier("claims");
  auto first = SingleInstance::acquire(id, {});
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE((*first)->is_first());
  // The first claim is still held here, in the same process, so being taken does not depend on a
  // second process.
  auto second = SingleInstance::acquire(id, {});
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE((*second)->is_first());
  // Another identifier is another instance.
  auto other = SingleInstance::acquire(id + ".other", {});
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE((*other)->is_first());
}

TEST(SingleInstance, ForwardPayloadRoundTripsAndRejectsMalformedInput) {
  ForwardedStart start{{"a", "", "b c", "ü"}, "C:\\work"};
  EXPECT_EQ(decode_forward(encode_forward(start)), start);
  // An empty start must survive the trip although empty input is refused below, so its encoded
  // form cannot be empty.
  EXPECT_EQ(decode_forward(encode_forward(ForwardedStart{{}, ""})), (ForwardedStart{{}, ""}));
  EXPECT_EQ(decode_forward(""), std::nullopt);
  // The explicit length 9 keeps the null character and the a after it; without it the view would
  // end after the 7 characters of the path.
  EXPECT_EQ(decode_forward(std::string_view("C:\\work\0a", 9)), std::nullopt);
}

}  // namespace
}  // namespace varnel::app
