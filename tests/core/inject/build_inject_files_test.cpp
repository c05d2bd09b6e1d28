/*
 * Builds the files for a preset and compares their names, order and exact text. The order is
 * identity, network, api_base, claim. The identity file is there in each case, since it carries
 * the model, while the others appear when the preset has something for them.
 */
#include <gtest/gtest.h>

#include "inject/build_inject_files.hpp"

namespace varnel {
namespace {

using Files = std::vector<InjectFileMsg>;

// JSON members come in alphabetical order and not in that of the structs, so mac and model stand
// before serial. Quotation marks, backslashes and tabs are escaped; the slash and the UTF-8 bytes
// pass through unchanged. The address loses its outer spaces and trailing slashes and gains a
// newline.
TEST(BuildInjectFiles, GoldenTexts) {
  InjectPreset full;
  full.identity = IdentityPreset{"SN-1", "aa:bb:cc:dd:ee:ff"};
  full.network = NetworkPreset{"Caf\xC3\xA9 \"5G\"", "p\\w/d\t", "DE"};
  full.api_base = "  https://api.example.test/v1//  ";
  full.claim = ClaimPreset{"org-7", "012345"};
  EXPECT_EQ(build_inject_files(full, "raspberry-pi-5-8gb"),
            (Files{
                {"identity.json", R"({"mac":"aa:bb:cc:dd:ee:ff","model":"raspberry-pi-5-8gb","serial":"SN-1"})"},
                {"network.json", "{\"country\":\"DE\",\"wifi_psk\":\"p\\\\w/d\\t\",\"wifi_ssid\":\"Caf\xC3\xA9 \\\"5G\\\"\"}"},
                {"api_base.txt", "https://api.example.test/v1\n"},
                {"claim.json", R"({"confirm_code":"012345","organization_id":"org-7"})"},
            }));
}

TEST(BuildInjectFiles, PartsWithNothingToSayAreLeftOut) {
  struct Case {
    const char* what;
    InjectPreset preset;
    Files files;
  } cases[] = {
      {"nothing at all", InjectPreset{}, {{"identity.json", R"({"model":"raspberry-pi-5-4gb"})"}}},
      {"serial with spaces, kept",
       InjectPreset{IdentityPreset{"  S1 ", "\t"}, std::nullopt, std::nullopt, std::nullopt},
       {{"identity.json", R"({"model":"raspberry-pi-5-4gb","serial":"  S1 "})"}}},
      {"empty country builds no network file",
       InjectPreset{std::nullopt, NetworkPreset{std::nullopt, std::nullopt, ""}, std::nullopt, std::nullopt},
       {{"identity.json", R"({"model":"raspberry-pi-5-4gb"})"}}},
      {"network members only when given",
       InjectPreset{std::nullopt, NetworkPreset{" home ", " ", std::nullopt}, std::nullopt, std::nullopt},
       {{"identity.json", R"({"model":"raspberry-pi-5-4gb"})"}, {"network.json", R"({"wifi_ssid":" home "})"}}},
      {"incomplete claim builds no claim file",
       InjectPreset{std::nullopt, std::nullopt, std::nullopt, ClaimPreset{"org", " "}},
       {{"identity.json", R"({"model":"raspberry-pi-5-4gb"})"}}},
      {"api_base scheme only stays whole", InjectPreset{std::nullopt, std::nullopt, "https://", std::nullopt},
       {{"identity.json", R"({"model":"raspberry-pi-5-4gb"})"}, {"api_base.txt", "https://\n"}}},
      {"api_base trailing slashes after scheme", InjectPreset{std::nullopt, std::nullopt, "https:////", std::nullopt},
       {{"identity.json", R"({"model":"raspberry-pi-5-4gb"})"}, {"api_base.txt", "https://\n"}}},
      {"api_base of slashes only", InjectPreset{std::nullopt, std::nullopt, " /// ", std::nullopt},
       {{"identity.json", R"({"model":"raspberry-pi-5-4gb"})"}, {"api_base.txt", "\n"}}},
      {"control characters escaped",
       InjectPreset{IdentityPreset{std::string("a\x01\x1f\b\f\r\n", 7), std::nullopt}, std::nullopt, std::nullopt,
                    std::nullopt},
       {{"identity.json", R"({"model":"raspberry-pi-5-4gb","serial":"a\u0001\u001f\b\f\r\n"})"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(build_inject_files(c.preset, "raspberry-pi-5-4gb"), c.files) << c.what;
}

}  // namespace
}  // namespace varnel
