// The listing end to end through a program: a scripted runner, and the stand-in program for the
// real failure paths (missing program, non-zero exit).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "core/process/fake_tool.hpp"
#include "wifi/wifi.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// The argument lists double as lookup keys for scripted replies and as reply file names, so they
// must match what the listing passes, word for word and in order.
const std::vector<std::string> kInterfacesArgs = {"wlan", "show", "interfaces"};
const std::vector<std::string> kNetworksArgs = {"wlan", "show", "networks"};
#endif
const std::vector<std::string> kNmcliArgs = {"-t", "-f", "IN-USE,SSID", "device", "wifi", "list", "--rescan", "no"};

// Answers from a table instead of starting a program, so a test decides the output and exit code
// of each pass.
class ScriptedRunner final : public process::ProcessRunner {
 public:
  // Keyed by the arguments alone. The program name plays no part in the lookup, so a test that
  // cares about it has to look in seen.
  std::map<std::vector<std::string>, process::ProcessResult<process::Captured>> replies;
  std::vector<process::Command> seen;
  process::ProcessResult<process::Captured> run_captured(const process::Command& cmd) override {
    // Recorded before the lookup, so a command without a scripted reply is still listed.
    seen.push_back(cmd);
    auto it = replies.find(cmd.args);
    if (it == replies.end()) {
      // An unscripted command looks like a program that could not be found, not like one that ran
      // and printed nothing.
      return std::unexpected(process::ProcessError{process::StartFailure::not_found, os::custom_error("missing"),
                                                   cmd.program});
    }
    return it->second;
  }
  process::ProcessResult<void> start_detached(const process::Command&) override { return {}; }
};

// Standard error is filled with text on every reply, so a listing that mixed it into the names
// would fail the comparisons.
process::Captured output(std::string out, int code = 0) { return {code, std::move(out), "diagnostics"}; }

TEST(ListWifiNetworks, ScriptedPasses) {
  ScriptedRunner r;
#ifdef _WIN32
  r.replies[kInterfacesArgs] = output("SSID : Home\r\n");
  r.replies[kNetworksArgs] = output("SSID 1 : Cafe\r\nSSID 2 : Home\r\n");
#else
  // The connected network is scripted second, yet it must come out first in the JSON.
  r.replies[kNmcliArgs] = output(":Cafe\n*:Home\n");
#endif
  WifiNetworks w = list_wifi_networks(r, "tool");
  EXPECT_EQ(wifi_networks_to_json(w),
            "{\"current\":\"Home\",\"networks\":[{\"ssid\":\"Home\",\"connected\":true},"
            "{\"ssid\":\"Cafe\",\"connected\":false}]}");
  // Stops here when nothing was run, because the next line reads element 0.
  ASSERT_FALSE(r.seen.empty());
  EXPECT_EQ(r.seen[0].program, "tool");
}

TEST(ListWifiNetworks, InvalidUtf8KeepsTheValidParts) {
  ScriptedRunner r;
#ifdef _WIN32
  r.replies[kInterfacesArgs] = output("");
  r.replies[kNetworksArgs] = output("SSID 1 : Caf\xE9 \xFFX\r\n");
#else
  r.replies[kNmcliArgs] = output(":Caf\xE9 \xFFX\n");
#endif
  // Each bad byte becomes one U+FFFD (EF BF BD): E9 is followed by a space instead of a
  // continuation byte, and FF can start no sequence. The space and the X after them survive.
  EXPECT_EQ(list_wifi_networks(r, "tool").networks,
            (std::vector<WifiNetwork>{{"Caf\xEF\xBF\xBD \xEF\xBF\xBDX", false}}));
}

TEST(ListWifiNetworks, NonZeroExitEmptiesOnlyItsPass) {
  ScriptedRunner r;
#ifdef _WIN32
  // Exit code 1 discards the name although the output is well formed, so only the networks pass
  // contributes.
  r.replies[kInterfacesArgs] = output("SSID : Home\r\n", 1);
  r.replies[kNetworksArgs] = output("SSID 1 : Cafe\r\n");
  EXPECT_EQ(list_wifi_networks(r, "netsh"), (WifiNetworks{std::nullopt, {{"Cafe", false}}}));
#else
  // A single pass supplies both the current network and the names here, so its failure leaves
  // nothing at all.
  r.replies[kNmcliArgs] = output("*:Home\n", 10);
  EXPECT_EQ(list_wifi_networks(r, "nmcli"), WifiNetworks{});
#endif
}

class FakeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    // The random suffix keeps test processes running side by side out of each other's reply files.
    dir_ = fs::temp_directory_path(ec) / ("varnel-wifi-" + std::to_string(std::random_device{}()));
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_, ec);
    testing::set_env("FAKE_TOOL_DIR", os::path_to_utf8(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The file name is the arguments joined with underscores, so {"wlan", "show", "networks"}
  // becomes wlan_show_networks.out and wlan_show_networks.code.
  void reply(const std::vector<std::string>& args, const std::string& out, int code) {
    std::string name;
    for (const auto& a : args) name += (name.empty() ? "" : "_") + a;
    // Binary mode keeps the line ends as given. The temporary stream closes at the end of the
    // statement, so the file is complete before any program is started.
    std::ofstream(dir_ / (name + ".out"), std::ios::binary) << out;
    std::ofstream(dir_ / (name + ".code"), std::ios::binary) << code;
  }
  fs::path dir_;
};

TEST_F(FakeProgram, AnswersFailuresAndMissingProgram) {
  auto& runner = process::system_process_runner();
  const std::string tool = testing::fake_tool_path();
  // No reply files: the program exits with 9 on every pass.
  EXPECT_EQ(list_wifi_networks(runner, tool), WifiNetworks{});
  // A program that does not exist.
  EXPECT_EQ(list_wifi_networks(runner, tool + "-missing"), WifiNetworks{});
#ifdef _WIN32
  reply(kInterfacesArgs, "SSID : Home\r\n", 0);
  reply(kNetworksArgs, "SSID 1 : Cafe\r\n", 1);
  EXPECT_EQ(list_wifi_networks(runner, tool), (WifiNetworks{"Home", {{"Home", true}}}));
  // Writing the same reply again truncates the old files, so the earlier exit code 1 is gone.
  reply(kNetworksArgs, "SSID 1 : Cafe\r\nSSID 2 : Home\r\n", 0);
  EXPECT_EQ(list_wifi_networks(runner, tool), (WifiNetworks{"Home", {{"Home", true}, {"Cafe", false}}}));
#else
  // Well-formed output with a non-zero exit code must still count as no answer.
  reply(kNmcliArgs, "*:Home\n", 1);
  EXPECT_EQ(list_wifi_networks(runner, tool), WifiNetworks{});
  reply(kNmcliArgs, ":Cafe\n*:Home\n", 0);
  EXPECT_EQ(list_wifi_networks(runner, tool), (WifiNetworks{"Home", {{"Home", true}, {"Cafe", false}}}));
#endif
}

TEST(RunToolText, DecodesOutputAndDropsStandardError) {
  auto text = run_tool_text(process::system_process_runner(),
                            {testing::fake_tool_path(), {"--echo-args", "caf\xC3\xA9"}});
  // The two-byte character has to survive both the trip into the argument list and the decoding of
  // the output.
  EXPECT_EQ(text, "5:caf\xC3\xA9\n");
  EXPECT_EQ(run_tool_text(process::system_process_runner(), {testing::fake_tool_path(), {"--emit", "3", "3", "2"}}),
            std::nullopt);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

TEST(ListWifiNetworks, ThisMachineAnswersAConsistentList) {
  // The result depends on the machine, so only relations inside the list are checked. An empty
  // list without a current network passes.
  WifiNetworks w = list_wifi_networks();
  std::set<std::string> seen;
  for (std::size_t i = 0; i < w.networks.size(); ++i) {
    const WifiNetwork& n = w.networks[i];
    EXPECT_FALSE(n.ssid.empty());
    EXPECT_TRUE(seen.insert(n.ssid).second) << n.ssid;
    // An empty optional equals no string, so without a current network every entry must be marked
    // as not connected.
    EXPECT_EQ(n.connected, w.current == n.ssid);
  }
  if (w.current) {
    // Guards the index on the next line: a current network must be in the list, and at its head.
    ASSERT_FALSE(w.networks.empty());
    EXPECT_EQ(w.networks[0].ssid, *w.current);
  }
}

}  // namespace
}  // namespace varnel
