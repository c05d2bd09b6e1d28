/*
 * Checks how commands are quoted for Windows, run with captured output and started detached. The
 * fake tool serves as the child: it echoes its arguments or writes a set number of bytes to both
 * streams, so the expected output can be worked out here. Programs that do not exist must be
 * reported as such by the call itself.
 */
#include "process/process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process/fake_tool.hpp"

namespace varnel::process {
namespace {

TEST(WindowsQuoting, ArgumentsSurviveTheCommandLineRules) {
  struct Case {
    std::string arg, quoted;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"a\\b c", "\"a\\b c\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
  EXPECT_EQ(windows_command_line({"netsh", {"wlan", "show", "interfaces"}}), "netsh wlan show interfaces");
  EXPECT_EQ(windows_command_line({"C:\\Program Files\\x.exe", {"a b"}}), "\"C:\\Program Files\\x.exe\" \"a b\"");
}

TEST(RunCaptured, EveryArgumentArrivesUnchanged) {
  const std::vector<std::string> args = {"plain", "", "two words", "say \"hi\"", "trail\\",
                                         "sp ace\\", "a\\\\\"b", "ünïcødé 字", "semi;colon&amp|pipe", "$HOME %PATH%"};
  Command cmd{testing::fake_tool_path(), {"--echo-args"}};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  auto r = run_captured(cmd);
  ASSERT_TRUE(r) << r.error().text();
  std::string expected;
  // The length prefix keeps the argument boundaries visible: an empty argument appears as "0:" and
  // is not lost. Sizes are UTF-8 bytes, not characters.
  for (const auto& a : args) expected += std::to_string(a.size()) + ":" + a + "\n";
  EXPECT_EQ(r->out, expected);
  EXPECT_EQ(r->err, "");
  EXPECT_EQ(r->exit_code, 0);
}

TEST(RunCaptured, DrainsBothPipesAndReportsTheExitCode) {
  // Far more than a pipe buffer on both streams: a runner that reads one stream to its end
  // before the other would hang here.
  auto r = run_captured({testing::fake_tool_path(), {"--emit", "300000", "300000", "7"}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, std::string(300000, 'o'));
  EXPECT_EQ(r->err, std::string(300000, 'e'));
  EXPECT_EQ(r->exit_code, 7);
}

TEST(RunCaptured, MissingProgramIsNotFound) {
  // Covers both a bare name that is searched for and a full path that is used directly. The error
  // gives the name back as it was passed.
  for (const std::string& program : {std::string("varnel-no-such-program-4711"), testing::fake_tool_path() + "-missing"}) {
    auto r = run_captured({program, {"x"}});
    ASSERT_FALSE(r) << program;
    EXPECT_EQ(r.error().kind, StartFailure::not_found) << program;
    EXPECT_EQ(r.error().program, program);
  }
}

TEST(StartDetached, StartsAndReturnsOrReportsMissing) {
  EXPECT_TRUE(start_detached({testing::fake_tool_path(), {"--emit", "10", "10", "0"}}));
  auto missing = start_detached({"varnel-no-such-program-4711", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StartFailure::not_found);
}

}  // namespace
}  // namespace varnel::process
