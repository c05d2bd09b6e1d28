/*
 * Checks presets against the validation rules and their exact messages, and tests the functions
 * for blankness, digits and the error value. Small builders fill one part of a preset, outcome
 * turns the validation into "ok" or the detail text, and tables compare that text. The first
 * broken rule decides, in the order model, network, api_base, claim, so a row has to satisfy the
 * earlier rules to reach the one it is about.
 */
#include <gtest/gtest.h>

#include "inject/inject_invalid_error.hpp"
#include "inject/preset_is_empty.hpp"
#include "inject/validate_inject_preset.hpp"

namespace varnel {
namespace {

constexpr std::string_view kPi = "raspberry-pi-5-4gb";

// The other parts stay unset and so cannot cause a refusal; api and claim below work the same way.
InjectPreset network(std::optional<std::string> ssid, std::optional<std::string> psk,
                     std::optional<std::string> country) {
  InjectPreset p;
  p.network = NetworkPreset{std::move(ssid), std::move(psk), std::move(country)};
  return p;
}

InjectPreset api(std::string url) {
  InjectPreset p;
  p.api_base = std::move(url);
  return p;
}

InjectPreset claim(std::optional<std::string> org, std::optional<std::string> code) {
  InjectPreset p;
  p.claim = ClaimPreset{std::move(org), std::move(code)};
  return p;
}

// On a refusal it also checks the code and that detail is the sole parameter, so the tables need
// to list nothing but the text.
std::string outcome(const InjectPreset& p, std::string_view model = kPi) {
  auto r = validate_inject_preset(p, model);
  if (r) return "ok";
  EXPECT_EQ(r.error().code, "RK-INJECT-INVALID");
  EXPECT_EQ(r.error().params.size(), 1u);
  return r.error().params.at("detail");
}

TEST(ValidateInjectPreset, ModelMustBeAPi) {
  for (std::string_view m : {"raspberry-pi-zero-2w", "raspberry-pi-5-4gb", "raspberry-pi-5-2gb", "raspberry-pi-5-8gb"}) {
    EXPECT_EQ(outcome(InjectPreset{}, m), "ok") << m;
  }
  // A capital letter or a trailing space is enough for a refusal, as the name is neither trimmed
  // nor folded in case. The preset is empty here, so the model is checked even when there is
  // nothing to inject.
  for (std::string_view m : {"orin-nano-super-devkit", "Raspberry-pi-5-4gb", "raspberry-pi-5-4gb ", "", "raspberry"}) {
    EXPECT_EQ(outcome(InjectPreset{}, m), "inject preset applies to Pi models only") << m;
  }
  // The model rule comes before every other rule.
  EXPECT_EQ(outcome(network(std::nullopt, std::nullopt, "de"), "orin-nano-super-devkit"),
            "inject preset applies to Pi models only");
}

TEST(ValidateInjectPreset, RulesInOrderWithTheirTexts) {
  // The limit counts characters, so this name passes where a count of bytes would refuse it. The
  // first literal ends after \xA9 because an "a" right behind it would be read as another hex
  // digit.
  const std::string ssid32 = "\xC3\xA9" + std::string(31, 'a');  // 32 characters, 33 bytes
  struct Case {
    const char* what;
    InjectPreset preset;
    std::string detail;
  } cases[] = {
      {"country alone", network(std::nullopt, std::nullopt, "DE"), "network.wifi_ssid required"},
      {"psk alone", network(std::nullopt, "secret", std::nullopt), "network.wifi_ssid required"},
      {"blank ssid with psk", network(" \xE3\x80\x80", "secret", std::nullopt), "network.wifi_ssid required"},
      {"country of two spaces", network(std::nullopt, std::nullopt, "  "), "network.country must match ^[A-Z]{2}$"},
      {"empty country", network(std::nullopt, std::nullopt, ""), "ok"},
      {"empty network", network(std::nullopt, std::nullopt, std::nullopt), "ok"},
      {"32 chars in 33 bytes", network(ssid32, std::nullopt, std::nullopt), "ok"},
      {"31 letters and a leading space", network(" " + std::string(31, 'a'), std::nullopt, std::nullopt), "ok"},
      {"33 chars", network(std::string(33, 'a'), std::nullopt, std::nullopt),
       "network.wifi_ssid longer than 32 chars"},
      {"ssid length before country", network(std::string(33, 'a'), std::nullopt, "de"),
       "network.wifi_ssid longer than 32 chars"},
      {"country de", network("home", std::nullopt, "de"), "network.country must match ^[A-Z]{2}$"},
      {"country DEU", network("home", std::nullopt, "DEU"), "network.country must match ^[A-Z]{2}$"},
      {"country D with umlaut", network("home", std::nullopt, "D\xC3\x84"), "network.country must match ^[A-Z]{2}$"},
      {"country DE", network("home", "pw", "DE"), "ok"},
      {"localhost with port and path", api("http://localhost:8080/api"), "ok"},
      {"loopback alone", api("http://127.0.0.1"), "ok"},
      {"localhost query", api("http://localhost?x=1"), "ok"},
      {"loopback fragment after port", api("http://127.0.0.1:1#top"), "ok"},
      {"https with spaces around", api("  https://example.test/  "), "ok"},
      {"https scheme only", api("https://"), "ok"},
      {"blank api_base is skipped", api(" \t"), "ok"},
      {"localhost dot longer host", api("http://localhost.example.test"), "api_base must be https (localhost excepted)"},
      {"localhost more letters", api("http://localhostx"), "api_base must be https (localhost excepted)"},
      {"loopback further digits", api("http://127.0.0.1.5"), "api_base must be https (localhost excepted)"},
      {"port without digits", api("http://localhost:/x"), "api_base must be https (localhost excepted)"},
      {"port then letters", api("http://localhost:80x"), "api_base must be https (localhost excepted)"},
      {"capital scheme", api("HTTPS://example.test"), "api_base must be https (localhost excepted)"},
      {"capital host", api("http://LOCALHOST"), "api_base must be https (localhost excepted)"},
      {"plain http", api("http://example.test"), "api_base must be https (localhost excepted)"},
      {"user info before host", api("http://localhost@example.test"), "api_base must be https (localhost excepted)"},
      {"org without code", claim("org", std::nullopt), "claim requires both organization_id and confirm_code"},
      {"code without org", claim(" ", "123456"), "claim requires both organization_id and confirm_code"},
      {"both blank", claim("", " "), "ok"},
      {"code 12345", claim("org", "12345"), "claim.confirm_code must be 6 digits"},
      {"code 1234567", claim("org", "1234567"), "claim.confirm_code must be 6 digits"},
      {"code 12345a", claim("org", "12345a"), "claim.confirm_code must be 6 digits"},
      {"code with trailing space", claim("org", "123456 "), "claim.confirm_code must be 6 digits"},
      {"code of full-width digits", claim("org", "\xEF\xBC\x91\xEF\xBC\x92"), "claim.confirm_code must be 6 digits"},
      {"code 012345", claim("org", "012345"), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.preset), c.detail) << c.what;

  // The first broken rule decides: network before api_base before claim.
  InjectPreset all = network(std::nullopt, std::nullopt, "DE");
  // The preset now breaks three rules at once, and each repair below brings out the message of the
  // next.
  all.api_base = "ftp://x";
  all.claim = ClaimPreset{"org", std::nullopt};
  EXPECT_EQ(outcome(all), "network.wifi_ssid required");
  all.network->wifi_ssid = "home";
  EXPECT_EQ(outcome(all), "api_base must be https (localhost excepted)");
  all.api_base = "https://x";
  EXPECT_EQ(outcome(all), "claim requires both organization_id and confirm_code");
}

TEST(ValidateInjectPreset, FilesOverTheHelperLimitAreRefusedUpFront) {
  // identity.json is {"model":"raspberry-pi-5-4gb","serial":"..."}: 42 bytes around the serial.
  InjectPreset p;
  // 4054 letters make a file of exactly 4096 bytes, which is still allowed; the letter added next
  // makes it 4097.
  p.identity = IdentityPreset{std::string(4096 - 42, 's'), std::nullopt};
  EXPECT_EQ(outcome(p), "ok");
  p.identity->serial->push_back('s');
  EXPECT_EQ(outcome(p), "identity.json larger than 4096 bytes");

  // Escaping counts: each quotation mark is written as two bytes.
  InjectPreset q = network("home", std::string(2100, '"'), std::nullopt);
  EXPECT_EQ(outcome(q), "network.json larger than 4096 bytes");
  EXPECT_EQ(outcome(api("https://example.test/" + std::string(5000, 'a'))), "api_base.txt larger than 4096 bytes");
  EXPECT_EQ(outcome(claim(std::string(5000, 'o'), "123456")), "claim.json larger than 4096 bytes");
}

TEST(InjectPreset, EmptinessUsesBlankness) {
  EXPECT_TRUE(preset_is_empty(InjectPreset{}));
  // All four parts are set but hold blank text, so emptiness cannot be judged by whether a part is
  // present. The lambdas below also rely on this, since using -> on an unset optional is
  // undefined.
  InjectPreset blank;
  blank.identity = IdentityPreset{" ", ""};
  blank.network = NetworkPreset{"\t", std::nullopt, "\xE3\x80\x80"};
  blank.api_base = "  ";
  blank.claim = ClaimPreset{std::nullopt, "\n"};
  EXPECT_TRUE(preset_is_empty(blank));
  // Blank for emptiness, yet a country of white space still breaks the country rule.
  EXPECT_EQ(outcome(blank), "network.country must match ^[A-Z]{2}$");

  // Changes a copy, so nothing carries over to the next line, and a single field that is not blank
  // is shown to be enough to make the preset count as filled.
  auto with = [&](auto change) {
    InjectPreset p = blank;
    change(p);
    return preset_is_empty(p);
  };
  EXPECT_FALSE(with([](InjectPreset& p) { p.identity->serial = "x"; }));
  EXPECT_FALSE(with([](InjectPreset& p) { p.identity->mac = "x"; }));
  EXPECT_FALSE(with([](InjectPreset& p) { p.network->wifi_ssid = "x"; }));
  EXPECT_FALSE(with([](InjectPreset& p) { p.network->wifi_psk = "x"; }));
  EXPECT_FALSE(with([](InjectPreset& p) { p.network->country = "x"; }));
  EXPECT_FALSE(with([](InjectPreset& p) { p.api_base = "x"; }));
  EXPECT_FALSE(with([](InjectPreset& p) { p.claim->organization_id = "x"; }));
  EXPECT_FALSE(with([](InjectPreset& p) { p.claim->confirm_code = "x"; }));
}

TEST(InjectPreset, HasNonDigitAndError) {
  // Empty text contains no non-digit, so a caller that needs a certain number of digits has to
  // check the length as well.
  EXPECT_FALSE(has_non_digit(""));
  EXPECT_FALSE(has_non_digit("0123456789"));
  EXPECT_TRUE(has_non_digit("12 3"));
  // Digits are the ASCII characters 0 to 9; those of other scripts count as non-digits.
  EXPECT_TRUE(has_non_digit("\xD9\xA1"));  // Arabic-Indic digit one
  EXPECT_EQ(inject_invalid_error("x").to_json(), R"({"code":"RK-INJECT-INVALID","params":{"detail":"x"}})");
}

}  // namespace
}  // namespace varnel
