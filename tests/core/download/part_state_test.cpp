/*
 * Checks the checkpoint text kept beside a partly finished download: what is read, what is
 * refused, what is written and how the files are named. Reading accepts an object or an array,
 * while writing gives the compact object, which must read back to an equal state.
 */
#include "download/part_state.hpp"

#include <gtest/gtest.h>

using namespace varnel;

TEST(PartState, ReadsObjectAndArrayForms) {
  const PartState want{"https://h/os.zip", "ABC", 42, "00ff"};
  // The second text has space around it, its keys in another order and an unknown key with nested
  // values, which is skipped. The array form has no keys, so its order is fixed: url, sha256,
  // downloaded, prefix_sha256.
  const std::string_view good[] = {
      R"({"url":"https://h/os.zip","sha256":"ABC","downloaded":42,"prefix_sha256":"00ff"})",
      " \t\r\n{\"prefix_sha256\":\"00ff\",\"downloaded\":42,\"extra\":[1,{\"x\":null}],\"sha256\":\"ABC\",\"url\":\"https://h/os.zip\"}\n ",
      R"(["https://h/os.zip","ABC",42,"00ff"])",
  };
  for (auto text : good) {
    auto s = parse_part_state(text);
    ASSERT_TRUE(s.has_value()) << text << ": " << s.error().text();
    EXPECT_EQ(*s, want);
  }
  // The largest 64-bit value must survive exactly; passing through a double would round it to
  // 2^64.
  auto max = parse_part_state(R"({"url":"","sha256":"","downloaded":18446744073709551615,"prefix_sha256":""})");
  ASSERT_TRUE(max.has_value());
  EXPECT_EQ(max->downloaded, 18446744073709551615u);
}

TEST(PartState, RefusesMalformedCheckpoints) {
  // Covers text after the value, a missing or repeated key, wrong types, arrays with three or five
  // items, and counts that are negative, fractional or one past the 64-bit maximum.
  const std::string_view bad[] = {
      "",
      R"({"url":"u","sha256":"s","downloaded":1,"prefix_sha256":"p"} x)",
      R"({"url":"u","sha256":"s","downloaded":1,"prefix_sha256":"p"}{})",
      R"({"url":"u","sha256":"s","downloaded":1})",
      R"({"url":"u","url":"u","sha256":"s","downloaded":1,"prefix_sha256":"p"})",
      R"({"url":"u","sha256":"s","downloaded":-1,"prefix_sha256":"p"})",
      R"({"url":"u","sha256":"s","downloaded":1.5,"prefix_sha256":"p"})",
      R"({"url":"u","sha256":"s","downloaded":18446744073709551616,"prefix_sha256":"p"})",
      R"({"url":"u","sha256":"s","downloaded":"1","prefix_sha256":"p"})",
      R"({"url":1,"sha256":"s","downloaded":1,"prefix_sha256":"p"})",
      R"(["u","s",1])",
      R"(["u","s",1,"p","q"])",
      R"("u")",
  };
  for (auto text : bad) EXPECT_FALSE(parse_part_state(text).has_value()) << text;
}

TEST(PartState, WritesCompactObjectAndNamesFilesBesideTheDestination) {
  PartState s{"https://h/a \"b\".zip", "AbC", 7, "0f"};
  // Quotes in the url are escaped, and the letter case of the hash is kept.
  EXPECT_EQ(part_state_json(s),
            R"({"url":"https://h/a \"b\".zip","sha256":"AbC","downloaded":7,"prefix_sha256":"0f"})");
  EXPECT_EQ(parse_part_state(part_state_json(s)).value(), s);
  std::filesystem::path d = std::filesystem::path("cache") / "os.zip";
  EXPECT_EQ(part_path(d), std::filesystem::path("cache") / "os.zip.part");
  EXPECT_EQ(state_path(d), std::filesystem::path("cache") / "os.zip.part.state.json");
}
