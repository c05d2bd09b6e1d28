/*
 * Feeds fixed texts to the netsh and nmcli parsers and to the merge step, without starting a
 * program. For netsh, the connected name and the names in range come from two separate texts, and
 * merge_wifi_networks joins them into one list. The nmcli parser gets both from a single text.
 */
#include <gtest/gtest.h>

#include "wifi/wifi.hpp"

namespace varnel {
namespace {

// The name ends in a space that must be trimmed. The BSSID line below it contains the letters SSID
// but must not be taken for the key.
const char kInterfaces[] =
    "\r\nThere is 1 interface on the system: \r\n\r\n"
    "    Name                   : Wi-Fi\r\n"
    "    Description            : Intel(R) Wi-Fi 6 AX201 160MHz\r\n"
    "    State                  : connected\r\n"
    "    SSID                   : Home Net \r\n"
    "    BSSID                  : 3c:22:fb:01:02:03\r\n"
    "    Profile                : Home Net\r\n";

// SSID 3 has no name and is passed over. SSID 4 has U+3000 around its colon and after its name,
// which must be treated as white space. The last line has a two-digit number.
const char kNetworks[] =
    "\r\nInterface name : Wi-Fi \r\nThere are 5 networks currently visible. \r\n\r\n"
    "SSID 1 : Home Net\r\n"
    "    Network type            : Infrastructure\r\n"
    "    Authentication          : WPA2-Personal\r\n"
    "    BSSID 1                 : 3c:22:fb:01:02:03\r\n"
    "\r\nSSID 2 : Cafe: Free Wi-Fi\r\n"
    "    Authentication          : Open\r\n"
    "\r\nSSID 3 : \r\n"
    "\r\nSSID 4\xE3\x80\x80:\xE3\x80\x80\xE5\x92\x96\xE5\x95\xA1\xE5\xBA\x97\xE3\x80\x80\r\n"
    "\r\nSSID 5 : Home Net\r\n"
    "SSID 12 : Last";  // no final line feed

TEST(NetshInterfaces, FirstNonEmptySsidLine) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> current;
  };
  const Case cases[] = {
      {"real output", kInterfaces, "Home Net"},
      {"no ssid line", "    State : disconnected\r\n", std::nullopt},
      {"empty value passed over", "SSID :   \nSSID : Later\n", "Later"},
      {"bssid and longer keys do not count", "BSSID : aa\nSSID 1 : x\nSSIDs : y\nssid : z\n", std::nullopt},
      {"value keeps later colons", "SSID : a:b:c\n", "a:b:c"},
      {"last line without line feed", "SSID : Tail", "Tail"},
      {"lone carriage returns are white space", "SSID : A\r\r\n", "A"},
      {"first counting line wins", "SSID : One\nSSID : Two\n", "One"},
  };
  for (const Case& c : cases) EXPECT_EQ(netsh_current_network(c.text), c.current) << c.name;
}

TEST(NetshNetworks, CountingLinesInOrder) {
  // The repeated "Home Net" stays, because removing duplicates is left to the merge. "Cafe: Free
  // Wi-Fi" shows that the value starts after the first colon and keeps later ones.
  EXPECT_EQ(netsh_networks_in_range(kNetworks),
            (std::vector<std::string>{"Home Net", "Cafe: Free Wi-Fi", "\xE5\x92\x96\xE5\x95\xA1\xE5\xBA\x97", "Home Net",
                                      "Last"}));
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> names;
  };
  // Only digits and white space may stand between SSID and the colon, so "SSID 1x" is refused. One
  // literal is split before its 7, which would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"bare SSID counts", "SSID : A\n", {"A"}},
      {"digits and spaces in the rest", "SSID 1 2 : A\nSSID\xE3\x80\x80" "7 : B\n", {"A", "B"}},
      {"a word after SSID does not count", "SSID name : A\nSSID 1x : B\n", {}},
      {"lower case does not count", "ssid 1 : A\n", {}},
      {"BSSID lines do not count", "    BSSID 1 : aa:bb\n", {}},
      {"no colon", "SSID 1 A\n", {}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(netsh_networks_in_range(c.text), c.names) << c.name;
}

TEST(WifiMerge, CurrentFirstOnceAndTrimmedNames) {
  // "Home Net" goes first and its second appearance is dropped, "  Cafe " trims to a name already
  // listed, and the U+3000 and empty names vanish. That leaves Other as the third entry.
  WifiNetworks w = merge_wifi_networks("Home Net", {"Cafe", "Home Net", "  Cafe ", "\xE3\x80\x80", "", "Other"});
  EXPECT_EQ(wifi_networks_to_json(w),
            "{\"current\":\"Home Net\",\"networks\":[{\"ssid\":\"Home Net\",\"connected\":true},"
            "{\"ssid\":\"Cafe\",\"connected\":false},{\"ssid\":\"Other\",\"connected\":false}]}");
  // The connected network need not be in range.
  WifiNetworks only = merge_wifi_networks("Hidden", {"A"});
  EXPECT_EQ(only.networks, (std::vector<WifiNetwork>{{"Hidden", true}, {"A", false}}));
  EXPECT_EQ(wifi_networks_to_json(merge_wifi_networks(std::nullopt, {})), "{\"current\":null,\"networks\":[]}");
  // The names come first and the current network second, the reverse of merge_wifi_networks.
  EXPECT_EQ(build_wifi_entries({"a", "b"}, std::nullopt), (std::vector<WifiNetwork>{{"a", false}, {"b", false}}));
}

TEST(NmcliText, TerseLinesWithEscapes) {
  // The text before the first unescaped colon is the in-use mark; a space and nothing both mean
  // not connected. An escaped colon or backslash loses its escape. The line with an empty name and
  // the line without a separator are skipped.
  NmcliScan scan = parse_nmcli_wifi_list(
      " :Cafe\\: Free\n*:Home Net\n:\n*:Second\n:Back\\\\slash\nbroken line without separator\n:Home Net");
  // Two lines carry the star. The first one decides, while "Second" still counts as a name in
  // range.
  EXPECT_EQ(scan.current, "Home Net");
  EXPECT_EQ(scan.names, (std::vector<std::string>{"Cafe: Free", "Home Net", "Second", "Back\\slash", "Home Net"}));
  EXPECT_EQ(parse_nmcli_wifi_list("").current, std::nullopt);
}

}  // namespace
}  // namespace varnel
