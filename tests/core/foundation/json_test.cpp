/*
 * Checks the JSON reader, the record layer above it and the writer against exact text, so message
 * wording and positions count. parse turns text into a value tree or a fault; read_record and the
 * get_ functions then judge that tree for missing, repeated or wrongly typed fields. read_document
 * joins the two steps and reports the fault met first in reading order. parse_partial hands back
 * the tree read so far together with its fault.
 */
#include <gtest/gtest.h>

#include "json/read.hpp"
#include "json/record.hpp"
#include "json/write.hpp"

using namespace varnel::json;

// Columns count from 1. A text that ends too early is reported at its last character, so `[1,`
// gives column 3 and an empty text column 0. A lone leading surrogate shows only at the character
// after its escape (column 8), a lone trailing one at its own last hex digit (column 7).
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
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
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
    // An empty expected text marks input that must be accepted.
    if (c.text.empty()) {
      EXPECT_TRUE(r.has_value()) << c.in;
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().text(), c.text) << c.in;
    }
  }
}

TEST(JsonRead, DepthLimit) {
  // The closing brackets keep the input valid apart from its depth: 128 open arrays pass, the
  // 129th is refused.
  EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')).has_value());
  auto r = parse(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(JsonRead, NumbersKeepTheirKind) {
  // The literals sit on the range edges. 18446744073709551615 is 2^64 - 1 and stays u64, one more
  // falls to f64, and -9223372036854775808 is the lowest i64. 1e2 is a whole number, but its
  // exponent makes it f64.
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
  // parse keeps both `a` members in text order; refusing a repeated key is left to the record
  // reader.
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].value.str, "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(v->members[1].key, "a");
}

TEST(JsonRecord, ObjectAndArrayForms) {
  // The order of this table gives the index of each result and the position in the array form.
  // `serial` is marked false, so the object form may leave it out.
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
    // A missing field or a short array is reported at the closing bracket, a repeated key at the
    // closing quote of its second use: `{"id":"a","size":1,"id":"b"}` gives column 23.
    auto r = read_record(*v, "struct Rec", fields);
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << c.in << " " << r.error().text();
      EXPECT_EQ(get_string(*(*r)[0]).value(), "a");
      EXPECT_EQ(get_u64(*(*r)[1]).value(), 5u);
      // The first accepted case leaves `serial` out and the second gives null; both must come back
      // as success holding an empty optional.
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
  // 4294967296 is 2^32, one past the largest u32. An integer outside the range is an invalid
  // value, while another kind of value is an invalid type.
  EXPECT_EQ(get_u32(it[0]).error().message, "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(get_u32(it[1]).error().message, "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(get_u64(it[2]).error().message, "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(get_u64(it[3]).error().message, "invalid type: string \"x\", expected u64");
  EXPECT_EQ(get_string(it[4]).error().message, "invalid type: boolean `true`, expected a string");
  // The result is the zero-based index in the list of names, so `device` gives 1. Besides a plain
  // string, an object with the name as key and null as value is accepted.
  EXPECT_EQ(get_variant(it[5], {"file_test", "device"}).value(), 1u);
  EXPECT_EQ(get_variant(it[6], {"file_test", "device"}).error().message,
            "unknown variant `Device`, expected `file_test` or `device`");
  EXPECT_EQ(get_variant(it[6], {"a", "b", "c"}).error().message,
            "unknown variant `Device`, expected one of `a`, `b`, `c`");
  // The name `a` is known, but its value is 1 and not null, so the variant is refused.
  EXPECT_FALSE(get_variant(it[7], {"a", "b"}).has_value());
}

namespace {
// A record as the readers declare one: id (text), size (u64), kind (variant), note (optional text).
struct Rec {
  std::string id;
  std::uint64_t size = 0;
  std::size_t kind = 0;
  std::optional<std::string> note;
};

// Lets read_fields walk the value and hand each field to the callback by index. On an error the
// partly filled Rec is dropped.
ReadResult<Rec> read_rec(const Value& v) {
  // The order must match the case numbers in the switch below and the order of elements in the
  // array form.
  static constexpr Field fields[] = {{"id"}, {"size"}, {"kind"}, {"note", false}};
  Rec rec;
  auto field = [&rec](std::size_t i, const Value& f) -> ReadResult<void> {
    // Starts as success; a case replaces it only when its conversion fails.
    ReadResult<void> ok;
    switch (i) {
      case 0: if (auto r = get_string(f)) rec.id = *r; else ok = std::unexpected(r.error()); break;
      case 1: if (auto r = get_u64(f)) rec.size = *r; else ok = std::unexpected(r.error()); break;
      case 2: if (auto r = get_variant(f, {"file_test", "device"})) rec.kind = *r; else ok = std::unexpected(r.error()); break;
      default: if (auto r = get_optional(&f, get_string)) rec.note = *r; else ok = std::unexpected(r.error()); break;
    }
    return ok;
  };
  if (auto r = read_fields(v, "struct Rec", fields, field); !r) return std::unexpected(r.error());
  return rec;
}
}  // namespace

// A fault is judged as soon as the text up to it is read. `{"id":"a","id":` reports the repeated
// key at column 14, its closing quote, although the text also breaks off right after the colon.
TEST(JsonRecord, FirstFaultInReadingOrder) {
  struct Case {
    std::string in, err;
  } cases[] = {
      // wrong type, then a missing field / trailing characters / a syntax fault
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":5} x)", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"size":"7","id":)", "invalid type: string \"7\", expected u64 at line 1 column 11"},
      // bad variant, then a syntax fault
      {R"({"kind":"Device","kind":)", "unknown variant `Device`, expected `file_test` or `device` at line 1 column 16"},
      // repeated key (met before its value is read), then a wrong type or a syntax fault
      {R"({"id":"a","id":5})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","id":)", "duplicate field `id` at line 1 column 14"},
      // missing fields only at the close, before what follows the record
      {R"({"id":"a"} x)", "missing field `size` at line 1 column 10"},
      {R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
      // a skipped value must be whole; a value is read whole before its type is judged
      {R"({"x":[1,{"id":5},"id":5})", "expected `,` or `]` at line 1 column 22"},
      {R"({"size":[1,})", "expected value at line 1 column 12"},
      // array form: a wrong value, then a short or long array / a syntax fault
      {R"(["a","abc"])", "invalid type: string \"abc\", expected u64 at line 1 column 10"},
      {R"([5,1,"device",null,"x"])", "invalid type: integer `5`, expected a string at line 1 column 2"},
      {R"(["a",1,"Device",)", "unknown variant `Device`, expected `file_test` or `device` at line 1 column 15"},
      {R"(["a",1] x)", "invalid length 2, expected struct Rec with 4 elements at line 1 column 7"},
      {R"(["a",1,"device",null,"x")", "trailing characters at line 1 column 22"},
      // the whole value before anything after it
      {R"("a" x)", "invalid type: string \"a\", expected struct Rec at line 1 column 3"},
      {R"({"id":"a","size":1,"kind":"device"} x)", "trailing characters at line 1 column 37"},
      {R"({"id":"a","size":1,"kind":"device","note":null})", ""},
  };
  for (const auto& c : cases) {
    auto r = read_document(c.in, read_rec);
    if (c.err.empty()) {
      EXPECT_TRUE(r.has_value()) << c.in << " " << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().text(), c.err) << c.in;
    }
    // The strict reader still answers a document's own fault first.
    if (auto strict = parse(c.in); !strict) { EXPECT_FALSE(r.has_value()) << c.in; }
  }
}

TEST(JsonRead, PartialDocumentKeepsWhatWasRead) {
  // The input stops inside `true`, the value of `c` within `b`; its 25 characters give the column
  // of the fault.
  auto doc = parse_partial(R"({"a":[1,"x"],"b":{"c":tru)");
  ASSERT_TRUE(doc.fault);
  EXPECT_EQ(doc.fault->text(), "EOF while parsing a value at line 1 column 25");
  const Value& v = doc.value;
  ASSERT_EQ(v.members.size(), 2u);
  EXPECT_TRUE(v.members[0].value.complete());
  EXPECT_EQ(v.members[0].value.items.size(), 2u);
  // The unfinished values on the way to the fault carry it; the value before it does not.
  EXPECT_FALSE(v.complete());
  EXPECT_FALSE(v.members[1].value.complete());
  EXPECT_FALSE(v.members[1].value.members.at(0).value.complete());
  // A getter on an unfinished value returns the stored fault, not a complaint about its type.
  EXPECT_EQ(get_bool(v.members[1].value.members[0].value).error(), *doc.fault);

  // This fault lies after the root value, so the document has a fault while its value counts as
  // complete.
  auto trailing = parse_partial("[1] 2");
  ASSERT_TRUE(trailing.fault);
  EXPECT_EQ(trailing.fault->text(), "trailing characters at line 1 column 5");
  EXPECT_TRUE(trailing.value.complete());

  // The second argument sets the depth limit: with 2, the third bracket is refused.
  EXPECT_EQ(parse_partial(std::string(3, '[') + std::string(3, ']'), 2).fault->message, "recursion limit exceeded");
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
