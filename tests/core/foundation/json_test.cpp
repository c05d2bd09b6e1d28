#include <gtest/gtest.h>

#include "json/read.hpp"
#include "json/record.hpp"
#include "json/write.hpp"

using namespace varnel::json;

TEST(JsonRead, RefusalsWithMessageAndPosition) {
  struct Case {
    std::string in, text;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n", ""},
      {"{} \t\r\n", ""},
      {"{}\f", "trailing characters at line 1 column 3"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.in);
    if (c.text.empty()) {
      EXPECT_TRUE(r.has_value()) << c.in;
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().text(), c.text) << c.in;
    }
  }
}

TEST(JsonRead, DepthLimit) {
  EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')).has_value());
  auto r = parse(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(JsonRead, NumbersKeepTheirKind) {
  auto v = parse("[0, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808, 1.5, 1e2]");
  ASSERT_TRUE(v.has_value());
  const auto& it = v->items;
  EXPECT_EQ(it[0].type, Type::u64);
  EXPECT_EQ(it[1].u64, 18446744073709551615ull);
  EXPECT_EQ(it[2].type, Type::f64);
  EXPECT_EQ(it[3].type, Type::i64);
  EXPECT_EQ(it[4].i64, INT64_MIN);
  EXPECT_EQ(it[5].type, Type::f64);
  EXPECT_EQ(it[6].type, Type::f64);
}

TEST(JsonRead, StringsAndRepeatedKeys) {
  auto v = parse(R"({"a":"\u00e9\ud83d\ude00\n","a":2,"b":null})");
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].value.str, "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(v->members[1].key, "a");
}

TEST(JsonRecord, ObjectAndArrayForms) {
  const Field fields[] = {{"id"}, {"size"}, {"serial", false}};
  struct Case {
    std::string in, err;
  } cases[] = {
      {R"({"x":[1,{"y":2}],"size":5,"id":"a","z":null})", ""},
      {R"(["a",5,null])", ""},
      {R"({"id":"a"})", "missing field `size` at line 1 column 10"},
      {R"({"size":1})", "missing field `id` at line 1 column 10"},
      {R"({"id":"a","size":1,"id":"b"})", "duplicate field `id` at line 1 column 23"},
      {R"(["a",5])", "invalid length 2, expected struct Rec with 3 elements at line 1 column 7"},
      {R"(["a",5,null,1])", "trailing characters at line 1 column 13"},
      {R"("a")", "invalid type: string \"a\", expected struct Rec at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    auto r = read_record(*v, "struct Rec", fields);
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << c.in << " " << r.error().text();
      EXPECT_EQ(get_string(*(*r)[0]).value(), "a");
      EXPECT_EQ(get_u64(*(*r)[1]).value(), 5u);
      auto serial = get_optional((*r)[2], get_string);
      ASSERT_TRUE(serial.has_value());
      EXPECT_FALSE(serial->has_value());
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().text(), c.err);
    }
  }
}

TEST(JsonRecord, TypedValues) {
  auto v = parse(R"([4294967296, -1, 1.5, "x", true, {"device":null}, "Device", {"a":1}])");
  ASSERT_TRUE(v.has_value());
  const auto& it = v->items;
  EXPECT_EQ(get_u32(it[0]).error().message, "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(get_u32(it[1]).error().message, "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(get_u64(it[2]).error().message, "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(get_u64(it[3]).error().message, "invalid type: string \"x\", expected u64");
  EXPECT_EQ(get_string(it[4]).error().message, "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(get_variant(it[5], {"file_test", "device"}).value(), 1u);
  EXPECT_EQ(get_variant(it[6], {"file_test", "device"}).error().message,
            "unknown variant `Device`, expected `file_test` or `device`");
  EXPECT_EQ(get_variant(it[6], {"a", "b", "c"}).error().message,
            "unknown variant `Device`, expected one of `a`, `b`, `c`");
  EXPECT_FALSE(get_variant(it[7], {"a", "b"}).has_value());
}

TEST(JsonWrite, StandardEscaping) {
  std::string out;
  write_string(out, std::string("\"\\\b\f\n\r\t\x01\x1f\x7f\xC3\xA9/", 13));
  EXPECT_EQ(out, "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9/\"");
  Writer w;
  w.begin_object().key("a").u64(1).key("b").begin_array().string("x").null().boolean(false).end_array();
  w.key("c").begin_object().end_object().key("d").i64(-3).end_object();
  EXPECT_EQ(w.str(), R"({"a":1,"b":["x",null,false],"c":{},"d":-3})");
}
