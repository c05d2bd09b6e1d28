// wifi_networks: the listing program's answer as the command gives it, and its log record.
#include <gtest/gtest.h>

#include <fstream>

#include "app/commands_sync/command_harness.hpp"
#include "app/commands_sync/scoped_env.hpp"
#include "commands/log_wifi_version_commands.hpp"
#include "core/process/fake_tool.hpp"
#include "json/read.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace varnel::testing {
namespace {

namespace fs = std::filesystem;
using Fields = std::vector<std::pair<std::string, std::string>>;

void expect_record(const LogMark& mark, const std::string& count, const std::string& has_current) {
  auto lines = mark.lines("write");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].event, "wifi.listed");
  EXPECT_EQ(lines[0].fields, (Fields{{"count", count}, {"has_current", has_current}}));
}

#ifndef _WIN32
// A stand-in nmcli on PATH, answering the terse listing.
TEST(WifiNetworks, ThroughNmcliOnPath) {
  test_log_path();
  TempDir bin("varnel-fake-nmcli");
  {
    std::ofstream script(bin.path() / "nmcli");
    script << "#!/bin/sh\n[ \"$*\" = \"-t -f IN-USE,SSID device wifi list --rescan no\" ] || exit 3\n"
              "printf ':Cafe\\n*:Home\\n:\\n: Cafe \\n'\n";
  }
  fs::permissions(bin.path() / "nmcli", fs::perms::owner_all);
  CommandHarness h;
  {
    ScopedEnv path("PATH", bin.path().string());
    LogMark mark;
    EXPECT_EQ(h.call("wifi_networks"),
              "{\"current\":\"Home\",\"networks\":[{\"ssid\":\"Home\",\"connected\":true},"
              "{\"ssid\":\"Cafe\",\"connected\":false}]}");
    expect_record(mark, "2", "true");
  }
  // No Wi-Fi program at all.
  ScopedEnv path("PATH", (bin.path() / "none").string());
  LogMark mark;
  EXPECT_EQ(h.call("wifi_networks"), "{\"current\":null,\"networks\":[]}");
  expect_record(mark, "0", "false");
}
#else
// netsh comes from the system folder before PATH, so the stand-in is handed to the same body.
TEST(WifiNetworks, ThroughAStandInNetsh) {
  test_log_path();
  TempDir replies("varnel-fake-netsh");
  std::ofstream(replies.path() / "wlan_show_interfaces.out", std::ios::binary) << "    SSID                   : Home\r\n";
  std::ofstream(replies.path() / "wlan_show_networks.out", std::ios::binary)
      << "SSID 1 : Cafe\r\n    Network type : Infrastructure\r\nSSID 2 : Home\r\n";
  set_env("FAKE_TOOL_DIR", os::path_to_utf8(replies.path()));
  LogMark mark;
  WifiNetworks w = app::wifi_networks(process::system_process_runner(), fake_tool_path());
  EXPECT_EQ(wifi_networks_to_json(w),
            "{\"current\":\"Home\",\"networks\":[{\"ssid\":\"Home\",\"connected\":true},"
            "{\"ssid\":\"Cafe\",\"connected\":false}]}");
  expect_record(mark, "2", "true");
}

// The row with the system's own netsh: whatever it finds, the answer and the record agree.
TEST(WifiNetworks, ThroughTheSystemNetsh) {
  test_log_path();
  CommandHarness h;
  LogMark mark;
  std::string answer = h.call("wifi_networks");
  auto v = json::parse(answer);
  ASSERT_TRUE(v.has_value()) << answer;
  expect_record(mark, std::to_string(v->find("networks")->items.size()),
                v->find("current")->is_null() ? "false" : "true");
}
#endif

}  // namespace
}  // namespace varnel::testing
