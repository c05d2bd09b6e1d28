/*
 * Parses JSON text, reads it as an InjectPreset and writes it back, so that one table shows both
 * what is accepted and what is kept. Presets and their parts may be objects or arrays, and a wrong
 * shape is refused with an exact message. The last test covers the reader for an argument that may
 * be absent.
 */
#include <gtest/gtest.h>

#include "inject/inject_preset_json.hpp"

namespace varnel {
namespace {

// Text that does not parse is a mistake in the test itself, hence the EXPECT; the early return
// keeps the missing value from being dereferenced.
json::ReadResult<InjectPreset> read(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  if (!v) return std::unexpected(v.error());
  return read_inject_preset(*v);
}

std::string round_trip(std::string_view text) {
  auto p = read(text);
  return p ? inject_preset_to_json(*p) : "error: " + p.error().message;
}

TEST(InjectPresetJson, ReadsObjectAndArrayForms) {
  // Arrays are read by position: identity, network, api_base, claim, and inside identity serial
  // before mac. Places missing at the end stay unset. A null member is dropped, but {} or [] gives
  // a part that is present and empty. Unknown keys are ignored, and the output order does not
  // follow the input.
  struct Case {
    std::string_view in, written;
  } cases[] = {
      {"{}", "{}"},
      {"[]", "{}"},
      {R"([null,["home"]])", R"({"network":{"wifi_ssid":"home"}})"},
      {R"({"identity":{},"network":null,"claim":[]})", R"({"identity":{},"claim":{}})"},
      {R"({"identity":{"serial":null,"mac":" m "},"other":5,"network":{"unknown":1}})",
       R"({"identity":{"mac":" m "},"network":{}})"},
      {R"([["s","m"],["ssid","psk","DE"]," https://x ",["org","123456"]])",
       R"({"identity":{"serial":"s","mac":"m"},"network":{"wifi_ssid":"ssid","wifi_psk":"psk","country":"DE"},)"
       R"("api_base":" https://x ","claim":{"organization_id":"org","confirm_code":"123456"}})"},
      {R"({"claim":{"confirm_code":"","organization_id":"o"},"api_base":""})",
       R"({"api_base":"","claim":{"organization_id":"o","confirm_code":""}})"},
      {R"({"identity":{"serial":"a\"b\\c\u0001"}})", R"({"identity":{"serial":"a\"b\\c\u0001"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.written) << c.in;

  auto p = read(R"([null,["home"]])");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, (InjectPreset{std::nullopt, NetworkPreset{"home", std::nullopt, std::nullopt}, std::nullopt,
                              std::nullopt}));
}

TEST(InjectPresetJson, RefusesWrongShapes) {
  // The first fault in the document is reported: [5,null,null,null,null] is also too long, yet the
  // message is about the 5. A repeated key is refused even if both values are equal.
  struct Case {
    std::string_view in, message;
  } cases[] = {
      {R"({"network":5})", "invalid type: integer `5`, expected struct NetworkPreset"},
      {R"({"identity":["a","b","c"]})", "invalid length 3, expected struct IdentityPreset with at most 2 elements"},
      {R"({"api_base":5})", "invalid type: integer `5`, expected a string"},
      {R"({"claim":{"confirm_code":true}})", "invalid type: boolean `true`, expected a string"},
      {R"({"api_base":"a","api_base":"b"})", "duplicate field `api_base`"},
      {R"({"network":{"country":"DE","country":"DE"}})", "duplicate field `country`"},
      {R"([null,null,null,null,null])", "invalid length 5, expected struct InjectPreset with at most 4 elements"},
      {R"("preset")", "invalid type: string \"preset\", expected struct InjectPreset"},
      {R"(null)", "invalid type: null, expected struct InjectPreset"},
      // several faults: the first one in the document
      {R"({"api_base":5,"api_base":"x"})", "invalid type: integer `5`, expected a string"},
      {R"([5,null,null,null,null])", "invalid type: integer `5`, expected struct IdentityPreset"},
  };
  for (const auto& c : cases) {
    auto p = read(c.in);
    ASSERT_FALSE(p.has_value()) << c.in;
    EXPECT_EQ(p.error().message, c.message) << c.in;
  }
}

TEST(InjectPresetJson, ArgumentNullOrMissingMeansNoPreset) {
  // A null pointer and a JSON null both succeed with an empty optional, whereas read_inject_preset
  // refuses null.
  auto null_value = json::parse("null");
  EXPECT_EQ(read_inject_preset_arg(nullptr).value(), std::nullopt);
  EXPECT_EQ(read_inject_preset_arg(&*null_value).value(), std::nullopt);
  auto obj = json::parse(R"({"api_base":"https://x"})");
  auto r = read_inject_preset_arg(&*obj);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->api_base, std::optional<std::string>("https://x"));
  // A value of the wrong type is not taken for a missing preset; it stays an error.
  auto bad = json::parse("7");
  EXPECT_FALSE(read_inject_preset_arg(&*bad).has_value());
}

}  // namespace
}  // namespace varnel
