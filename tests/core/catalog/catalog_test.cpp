/*
 * Builds catalog documents from JSON fragments and checks what parse_catalog_json and
 * validate_catalog make of them. Parsing covers structure: types, missing and repeated fields, and
 * the position of the first fault. Validation parses the text, then checks the schema, then
 * staleness against the last accepted date, and then each image in document order, stopping at the
 * first failure. The order matters to callers, so many cases carry two faults and expect a
 * particular one. The end of the file tests the lookup by kind and the file name rule.
 */
#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog.hpp"
#include "text/file_name.hpp"
#include "catalog/validate.hpp"

using namespace varnel;

namespace {

// 64 hex digits, the length of a SHA-256 digest. Cases cut or extend it to get wrong lengths.
constexpr std::string_view kHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kHexUpper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// Texts are JSON fragments spliced into a document; strings carry their quotes.
struct ImageSpec {
  std::string kind = "\"os\"";
  std::string file = "\"orin.zip\"";
  std::string url = "\"https://download.corvane.com/os/orin.zip\"";
  std::string format = "\"zip-single\"";
  std::string sha256 = "\"" + std::string(kHex) + "\"";
  // Unquoted, since it is a number. With 1000 bytes the floor for min_media_bytes is 1000 +
  // 2147483648 = 2147484648.
  std::string uncompressed_bytes = "1000";
  std::string uncompressed_sha256 = "\"" + std::string(kHex) + "\"";
};

// Leaves out source and note_key, which are optional, so the documents built here also show that
// their absence is accepted.
std::string image_json(const ImageSpec& s) {
  return "{\"kind\":" + s.kind + ",\"version\":\"1.0\",\"file\":" + s.file + ",\"url\":" + s.url +
         ",\"format\":" + s.format + ",\"sha256\":" + s.sha256 + ",\"size_bytes\":10,\"uncompressed_bytes\":" +
         s.uncompressed_bytes + ",\"uncompressed_sha256\":" + s.uncompressed_sha256 + "}";
}

// The images are given as a ready, comma-separated list, which may be empty. jetpack and l4t are
// left out, as they have defaults.
std::string model_json(const std::string& min_media_bytes, const std::string& images, const std::string& id = "m") {
  return "{\"id\":\"" + id + "\",\"name_key\":\"model." + id + "\",\"min_media_bytes\":" + min_media_bytes +
         ",\"images\":[" + images + "]}";
}

// The schema goes in without quotes, so a case can pass any JSON value; generated_at is quoted
// here.
std::string catalog_json(const std::string& models, const std::string& schema = "1",
                         const std::string& generated_at = "2026-05-01") {
  return "{\"schema\":" + schema + ",\"generated_at\":\"" + generated_at + "\",\"models\":[" + models + "]}";
}

// A catalog with one model (min 2147484648, exactly the floor for 1000 bytes) holding one image.
std::string one_image(const ImageSpec& s, const std::string& min = "2147484648") {
  return catalog_json(model_json(min, image_json(s)));
}

// Adds only the quotes. The text must already be valid inside a JSON string, so a backslash in a
// name has to be passed doubled.
ImageSpec with_url(std::string url) {
  ImageSpec s;
  s.url = "\"" + url + "\"";
  return s;
}
ImageSpec with_file(std::string file) {
  ImageSpec s;
  s.file = "\"" + file + "\"";
  return s;
}

struct Expect {
  std::string code;                       // empty: accepted
  std::map<std::string, std::string> params;
};

// Compares the code and the complete set of parameters, so an extra or missing parameter fails
// too. The ASSERT leaves only this helper, and the caller's loop goes on to its next case.
void expect_outcome(const std::string& doc, const std::optional<std::string>& last, const Expect& want,
                    const std::string& label) {
  auto r = validate_catalog(doc, last);
  if (want.code.empty()) {
    EXPECT_TRUE(r.has_value()) << label << ": " << (r ? "" : r.error().debug());
    return;
  }
  ASSERT_FALSE(r.has_value()) << label;
  EXPECT_EQ(r.error().code, want.code) << label;
  // Copied into a sorted map so that the comparison does not depend on the order in which the
  // error keeps its parameters.
  std::map<std::string, std::string> got(r.error().params.begin(), r.error().params.end());
  EXPECT_EQ(got, want.params) << label;
}

// The error shared by malformed documents and broken image rules; only the detail tells them
// apart.
Expect bad(std::string detail) { return {"RK-CATALOG-BAD", {{"detail", std::move(detail)}}}; }
const Expect kOk{};

}  // namespace

TEST(ValidateCatalog, DocumentLevelRulesInOrder) {
  // Columns count from 1 and point at the last character read. The text before the schema value is
  // 10 characters long, so the ten digits of 4294967296 end at column 20 and "-1" ends at column
  // 12. Dates are compared as unsigned bytes: "2026-9-1" passes against "2026-10-01" because '9'
  // is above '1'. Only a smaller value is stale, an equal one passes.
  struct Case {
    std::string label, doc;
    std::optional<std::string> last;
    Expect want;
  } cases[] = {
      {"schema 0", catalog_json("", "0"), {}, kOk},
      {"schema 1", catalog_json("", "1"), {}, kOk},
      {"schema 2", catalog_json("", "2"), {}, {"RK-CATALOG-SCHEMA", {{"schema", "2"}}}},
      {"schema u32 max", catalog_json("", "4294967295"), {}, {"RK-CATALOG-SCHEMA", {{"schema", "4294967295"}}}},
      {"schema 2^32", catalog_json("", "4294967296"), {},
       bad("invalid value: integer `4294967296`, expected u32 at line 1 column 20")},
      {"schema negative", catalog_json("", "-1"), {}, bad("invalid value: integer `-1`, expected u32 at line 1 column 12")},
      {"schema fraction", catalog_json("", "1.0"), {},
       bad("invalid type: floating point `1.0`, expected u32 at line 1 column 13")},
      {"schema before stale", catalog_json("", "2", "2020"), "2026", {"RK-CATALOG-SCHEMA", {{"schema", "2"}}}},
      {"stale", catalog_json("", "1", "2026-04-30"), "2026-05-01",
       {"RK-CATALOG-STALE", {{"got", "2026-04-30"}, {"last", "2026-05-01"}}}},
      {"equal passes", catalog_json("", "1", "2026-05-01"), "2026-05-01", kOk},
      {"no last value", catalog_json("", "1", ""), {}, kOk},
      {"byte order, not dates", catalog_json("", "1", "2026-9-1"), "2026-10-01", kOk},
      {"prefix sorts first", catalog_json("", "1", "2026-01-01"), "2026-01-01T00:00:00Z",
       {"RK-CATALOG-STALE", {{"got", "2026-01-01"}, {"last", "2026-01-01T00:00:00Z"}}}},
      {"longer passes", catalog_json("", "1", "2026-01-01T00:00:00Z"), "2026-01-01", kOk},
      {"bytes unsigned", catalog_json("", "1", "\u00e9"), "z", kOk},
      {"bytes unsigned, stale", catalog_json("", "1", "z"), "\u00e9", {"RK-CATALOG-STALE", {{"got", "z"}, {"last", "\u00e9"}}}},
      {"per-image rule after staleness", one_image(with_url("http://x")), "2027",
       {"RK-CATALOG-STALE", {{"got", "2026-05-01"}, {"last", "2027"}}}},
      {"white space after", catalog_json("") + " \t\r\n", {}, kOk},
      {"other character after", catalog_json("") + " x", {}, bad("trailing characters at line 1 column 54")},
      {"not json", "{", {}, bad("EOF while parsing an object at line 1 column 1")},
  };
  for (const auto& c : cases) expect_outcome(c.doc, c.last, c.want, c.label);
}

TEST(ValidateCatalog, ImageRules) {
  const std::string floor_msg = "min_media_bytes below technical floor (uncompressed + 2GiB)";
  ImageSpec zip_multi;
  zip_multi.format = "\"zip\"";
  // Two faults in one image: the format is checked first, so the url must not be mentioned.
  ImageSpec format_and_url = with_url("http://evil.example/x");
  format_and_url.format = "\"raw\"";
  // One digit short and, below, one digit too long. The non-hex case keeps the length at 64 and
  // ends in "g", so it tests the characters alone.
  ImageSpec short_sha;
  short_sha.sha256 = "\"" + std::string(kHex.substr(1)) + "\"";
  ImageSpec long_sha;
  long_sha.sha256 = "\"" + std::string(kHex) + "0\"";
  ImageSpec non_hex;
  non_hex.sha256 = "\"" + std::string(kHex.substr(1)) + "g\"";
  ImageSpec bad_inner;
  bad_inner.uncompressed_sha256 = "\"abc\"";
  ImageSpec upper;
  upper.sha256 = upper.uncompressed_sha256 = "\"" + std::string(kHexUpper) + "\"";
  ImageSpec huge;
  // This is 2^64 - 2^31, so adding 2 GiB gives exactly 2^64. Wrapping would turn the floor into 0
  // and let any size pass; instead it stays at 2^64 - 1, which refuses a minimum of
  // 18446744073709551614 and accepts 18446744073709551615.
  huge.uncompressed_bytes = "18446744071562067968";  // floor saturates at 2^64-1

  // The url must start with https and an allowed host, byte for byte, followed by a slash or the
  // end of the text. That is why a port, a user part, a query right after the host, a longer host
  // and a different case are all refused. File names go through a rule that also refuses device
  // names such as con.zip, while dots inside or in front are fine.
  struct Case {
    std::string label;
    ImageSpec image;
    std::string min = "2147484648";
    Expect want;
  } cases[] = {
      {"plain", {}, "2147484648", kOk},
      {"format", zip_multi, "2147484648", bad("unsupported format: zip")},
      {"format before url", format_and_url, "2147484648", bad("unsupported format: raw")},
      {"host alone", with_url("https://download.corvane.com"), "2147484648", kOk},
      {"host with slash", with_url("https://download.corvane.com/"), "2147484648", kOk},
      {"vendor host", with_url("https://developer.download.nvidia.com/a/b.zip"), "2147484648", kOk},
      {"port", with_url("https://download.corvane.com:443/x.zip"), "2147484648",
       bad("url host not allowed: https://download.corvane.com:443/x.zip")},
      {"upper scheme", with_url("HTTPS://download.corvane.com/x.zip"), "2147484648",
       bad("url host not allowed: HTTPS://download.corvane.com/x.zip")},
      {"plain http", with_url("http://download.corvane.com/x.zip"), "2147484648",
       bad("url host not allowed: http://download.corvane.com/x.zip")},
      {"host case", with_url("https://Download.corvane.com/x.zip"), "2147484648",
       bad("url host not allowed: https://Download.corvane.com/x.zip")},
      {"user part", with_url("https://u@download.corvane.com/x.zip"), "2147484648",
       bad("url host not allowed: https://u@download.corvane.com/x.zip")},
      {"query before path", with_url("https://download.corvane.com?x=/y"), "2147484648",
       bad("url host not allowed: https://download.corvane.com?x=/y")},
      {"lookalike suffix", with_url("https://download.corvane.com.evil.example/x"), "2147484648",
       bad("url host not allowed: https://download.corvane.com.evil.example/x")},
      {"scheme only", with_url("https://"), "2147484648", bad("url host not allowed: https://")},
      {"short", with_url("https:/"), "2147484648", bad("url host not allowed: https:/")},
      {"file empty", with_file(""), "2147484648", bad("bad file field: ")},
      {"file dot", with_file("."), "2147484648", bad("bad file field: .")},
      {"file dot dot", with_file(".."), "2147484648", bad("bad file field: ..")},
      {"file slash", with_file("a/b.zip"), "2147484648", bad("bad file field: a/b.zip")},
      {"file backslash", with_file("a\\\\b.zip"), "2147484648", bad("bad file field: a\\b.zip")},
      {"file drive", with_file("C:x.zip"), "2147484648", bad("bad file field: C:x.zip")},
      {"file device", with_file("con.zip"), "2147484648", bad("bad file field: con.zip")},
      {"file two dots inside", with_file("os..v2.zip"), "2147484648", kOk},
      {"file leading dot", with_file(".hidden.zip"), "2147484648", kOk},
      {"sha 63", short_sha, "2147484648", bad("bad sha256 field")},
      {"sha 65", long_sha, "2147484648", bad("bad sha256 field")},
      {"sha non-hex", non_hex, "2147484648", bad("bad sha256 field")},
      {"inner sha", bad_inner, "2147484648", bad("bad sha256 field")},
      {"upper-case digests", upper, "2147484648", kOk},
      {"floor one byte short", {}, "2147484647", bad(floor_msg)},
      {"floor exact", {}, "2147484648", kOk},
      {"floor saturates, fails", huge, "18446744073709551614", bad(floor_msg)},
      {"floor saturates, passes", huge, "18446744073709551615", kOk},
  };
  for (const auto& c : cases) expect_outcome(one_image(c.image, c.min), {}, c.want, c.label);
}

TEST(ValidateCatalog, KindDecidesWhatIsChecked) {
  // Wrong url, wrong digest and, through the minimum of 0, below the floor: if any image rule were
  // applied to these kinds, it would fail.
  ImageSpec foreign = with_url("http://anywhere.example/x");
  foreign.sha256 = "\"nope\"";
  // Kinds are matched exactly, so "OS" is as unknown as "recovery", and unknown kinds are accepted
  // unchecked.
  for (std::string kind : {"\"OS\"", "\"\"", "\"recovery\""}) {
    foreign.kind = kind;
    expect_outcome(one_image(foreign, "0"), {}, kOk, kind);
  }
  // Firmware images get the url check but not the floor, so a minimum of 0 passes until the url is
  // changed to plain http.
  ImageSpec firmware;
  firmware.kind = "\"firmware-update\"";
  expect_outcome(one_image(firmware, "0"), {}, kOk, "firmware ignores the floor");
  firmware.url = "\"http://download.corvane.com/f.zip\"";
  expect_outcome(one_image(firmware, "0"), {}, bad("url host not allowed: http://download.corvane.com/f.zip"),
                 "firmware url");
}

TEST(ValidateCatalog, FirstFailingImageInModelThenImageOrder) {
  auto fmt = [](std::string f) {
    ImageSpec s;
    s.format = "\"" + f + "\"";
    return image_json(s);
  };
  // With a minimum of 0, the good first image already breaks the floor rule, ahead of the bad
  // format next to it.
  std::string doc = catalog_json(model_json("0", image_json({}) + "," + fmt("a"), "one") + "," +
                                 model_json("0", fmt("b"), "two"));
  // The first model's floor fails on its first image before its second image's format.
  expect_outcome(doc, {}, bad("min_media_bytes below technical floor (uncompressed + 2GiB)"), "floor first");
  // Now the first image passes, and format "a" in the same model must be reported before "b" in
  // the next one.
  doc = catalog_json(model_json("2147484648", image_json({}) + "," + fmt("a"), "one") + "," +
                     model_json("0", fmt("b"), "two"));
  expect_outcome(doc, {}, bad("unsupported format: a"), "second image");
  // The floor is checked per image, so a model without images passes even with a minimum of 0.
  expect_outcome(catalog_json(model_json("0", "")), {}, kOk, "empty images");
}

TEST(ValidateCatalog, DigestsLowerCasedOnlyForValidatedKinds) {
  ImageSpec os;
  os.sha256 = os.uncompressed_sha256 = "\"" + std::string(kHexUpper) + "\"";
  // Identical to the first image except for a kind that validation does not know, so any
  // difference in the result comes from the kind.
  ImageSpec other = os;
  other.kind = "\"docs\"";
  auto r = validate_catalog(catalog_json(model_json("2147484648", image_json(os) + "," + image_json(other))), {});
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  const auto& images = r->models.at(0).images;
  EXPECT_EQ(images[0].sha256, kHex);
  EXPECT_EQ(images[0].uncompressed_sha256, kHex);
  // The digests of an unknown kind stay as written, because lower-casing happens along with their
  // validation.
  EXPECT_EQ(images[1].sha256, kHexUpper);
  EXPECT_EQ(images[1].uncompressed_sha256, kHexUpper);
}

TEST(ParseCatalog, ReaderFailures) {
  const std::string img = image_json({});
  // Structs may also be written as arrays, which explains the "invalid length" cases. A size of
  // 2^64 no longer fits 64 bits and is read as a floating point number, hence the type error,
  // while -5 is still an integer with an invalid value.
  struct Case {
    std::string label, doc, message;  // the message with its position where the text is short
  } cases[] = {
      {"repeated url", catalog_json(model_json("0", "{\"url\":\"a\",\"url\":\"b\"}")),
       "duplicate field `url`"},
      {"repeated null source", catalog_json(model_json("0", "{\"source\":null,\"source\":\"x\"}")),
       "duplicate field `source`"},
      {"missing first required", catalog_json(model_json("0", "{\"version\":\"1\"}")),
       "missing field `kind`"},
      {"missing min_media_bytes", catalog_json("{\"id\":\"m\",\"name_key\":\"k\",\"images\":[]}"),
       "missing field `min_media_bytes`"},
      {"catalog as string", "\"x\"", "invalid type: string \"x\", expected struct Catalog at line 1 column 3"},
      {"model as null", catalog_json("null"), "invalid type: null, expected struct Model"},
      {"null text", catalog_json("{\"id\":null}"), "invalid type: null, expected a string"},
      {"null jetpack", catalog_json("{\"id\":\"m\",\"name_key\":\"k\",\"jetpack\":null}"),
       "invalid type: null, expected a string"},
      {"negative size", catalog_json(model_json("-5", "")), "invalid value: integer `-5`, expected u64"},
      {"size 2^64", catalog_json(model_json("18446744073709551616", "")),
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"models not array", "{\"schema\":1,\"generated_at\":\"x\",\"models\":{}}", "invalid type: map, expected a sequence"},
      {"model array of 5", catalog_json("[\"m\",\"k\",\"\",\"\",0]"),
       "invalid length 5, expected struct Model with 6 elements"},
      {"image array of 9", catalog_json(model_json("0", "[\"os\",\"1\",null,\"f\",\"u\",\"zip-single\",\"h\",1,2]")),
       "invalid length 9, expected struct ImageEntry with 11 elements"},
      {"catalog array of 2", "[1,\"x\"]", "invalid length 2, expected struct Catalog with 3 elements at line 1 column 7"},
      {"catalog array of 4", "[1,\"x\",[],0]", "trailing characters at line 1 column 11"},
      {"first fault in the text wins", "{\"schema\":\"1\",\"schema\":1}",
       "invalid type: string \"1\", expected u32 at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto r = parse_catalog_json(c.doc);
    ASSERT_FALSE(r.has_value()) << c.label;
    // A table text without a position is compared with the bare message; one with a position is
    // compared with the full text.
    EXPECT_EQ(c.message.find(" at line ") == std::string::npos ? r.error().message : r.error().text(), c.message)
        << c.label;
    auto v = validate_catalog(c.doc, {});
    ASSERT_FALSE(v.has_value()) << c.label;
    // Validation passes a parse failure on as RK-CATALOG-BAD, with the full text including the
    // position as its detail.
    EXPECT_EQ(v.error(), CoreError::detail("RK-CATALOG-BAD", r.error().text())) << v.error().debug();
  }
}

// Documents with more than one fault: the first one met while reading is named.
TEST(ParseCatalog, FirstFaultInReadingOrder) {
  // Types are checked while reading, so a fault early in the text wins over a later syntax error:
  // in the third case the 5 at column 18 is reported although the document breaks off. A repeated
  // key is refused at the key, before its value is looked at, which is why column 20 is named and
  // not the type of "x".
  struct Case {
    std::string doc, message;
  } cases[] = {
      {R"({"schema":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 13"},
      {R"({"schema":"1"} x)", "invalid type: string \"1\", expected u32 at line 1 column 13"},
      {R"({"models":[{"id":5}],"schema":)", "invalid type: integer `5`, expected a string at line 1 column 18"},
      {R"({"schema":1,"schema":"x"})", "duplicate field `schema` at line 1 column 20"},
      {R"(["1","x"])", "invalid type: string \"1\", expected u32 at line 1 column 4"},
      {R"({"schema":1,"generated_at":"x","models":[]} x)", "trailing characters at line 1 column 45"},
  };
  for (const auto& c : cases) {
    auto r = parse_catalog_json(c.doc);
    ASSERT_FALSE(r.has_value()) << c.doc;
    EXPECT_EQ(r.error().text(), c.message) << c.doc;
  }
}

TEST(ParseCatalog, AbsentValuesAndWritingBack) {
  // Unknown fields are skipped, even nested or repeated ones such as "extra". The size is the
  // largest 64-bit value, to show that it survives reading and writing without loss of precision.
  const std::string doc =
      "{\"schema\":0,\"extra\":{\"deep\":[1,{\"x\":null}]},\"extra\":5,\"generated_at\":\"2026-05-01\","
      "\"models\":[{\"id\":\"pi5\",\"name_key\":\"model.pi5\",\"min_media_bytes\":8000000000,\"images\":["
      "{\"kind\":\"os\",\"version\":\"1\\\"b\",\"source\":null,\"file\":\"pi5.zip\",\"url\":\"https://download.corvane.com/p\","
      "\"format\":\"zip-single\",\"sha256\":\"" +
      std::string(kHexUpper) + "\",\"size_bytes\":18446744073709551615,\"uncompressed_bytes\":0,"
      "\"uncompressed_sha256\":\"" + std::string(kHex) + "\"}]}]}";
  auto c = validate_catalog(doc, {});
  ASSERT_TRUE(c.has_value()) << c.error().debug();
  const auto& m = c->models.at(0);
  // An absent text reads as empty, while an absent or null source or note_key reads as no value.
  EXPECT_EQ(m.jetpack, "");
  EXPECT_EQ(m.l4t, "");
  EXPECT_EQ(m.images.at(0).source, std::nullopt);
  EXPECT_EQ(m.images.at(0).note_key, std::nullopt);
  // Writing uses a fixed field order and puts out every field, so the defaults appear, "extra" is
  // gone and the validated digest is in lower case.
  EXPECT_EQ(catalog_to_json(*c),
            "{\"schema\":0,\"generated_at\":\"2026-05-01\",\"models\":[{\"id\":\"pi5\",\"name_key\":\"model.pi5\","
            "\"jetpack\":\"\",\"l4t\":\"\",\"min_media_bytes\":8000000000,\"images\":[{\"kind\":\"os\",\"version\":\"1\\\"b\","
            "\"source\":null,\"file\":\"pi5.zip\",\"url\":\"https://download.corvane.com/p\",\"format\":\"zip-single\","
            "\"sha256\":\"" + std::string(kHex) + "\",\"size_bytes\":18446744073709551615,\"uncompressed_bytes\":0,"
            "\"uncompressed_sha256\":\"" + std::string(kHex) + "\",\"note_key\":null}]}]}");
  // The written form reads back to the same catalog.
  auto again = parse_catalog_json(catalog_to_json(*c));
  ASSERT_TRUE(again.has_value());
  // Holds because the digests were lower-cased before writing; parsing alone would not do it.
  EXPECT_EQ(*again, *c);
}

TEST(ParseCatalog, ArrayFormReadsLikeObjectForm) {
  const std::string as_objects = catalog_json(
      "{\"id\":\"m\",\"name_key\":\"k\",\"jetpack\":\"6.2\",\"l4t\":\"36.4\",\"min_media_bytes\":5,\"images\":["
      "{\"kind\":\"os\",\"version\":\"1\",\"source\":\"s\",\"file\":\"f\",\"url\":\"u\",\"format\":\"zip-single\","
      "\"sha256\":\"h\",\"size_bytes\":1,\"uncompressed_bytes\":2,\"uncompressed_sha256\":\"i\",\"note_key\":\"n\"},"
      "{\"kind\":\"x\",\"version\":\"2\",\"file\":\"g\",\"url\":\"v\",\"format\":\"z\",\"sha256\":\"h\","
      "\"size_bytes\":3,\"uncompressed_bytes\":4,\"uncompressed_sha256\":\"j\"}]}");
  // Fields are taken by position. The second image needs null to hold the place of its source, but
  // may stop after ten elements, because only the last one, note_key, is missing.
  const std::string as_arrays =
      "[1,\"2026-05-01\",[[\"m\",\"k\",\"6.2\",\"36.4\",5,["
      "[\"os\",\"1\",\"s\",\"f\",\"u\",\"zip-single\",\"h\",1,2,\"i\",\"n\"],"
      "[\"x\",\"2\",null,\"g\",\"v\",\"z\",\"h\",3,4,\"j\"]]]]]";
  auto a = parse_catalog_json(as_objects);
  auto b = parse_catalog_json(as_arrays);
  ASSERT_TRUE(a.has_value()) << a.error().text();
  ASSERT_TRUE(b.has_value()) << b.error().text();
  EXPECT_EQ(*a, *b);
  // The omitted last element must equal an absent field in the object form.
  EXPECT_EQ(b->models[0].images[1].note_key, std::nullopt);
  EXPECT_EQ(b->models[0].images[0].note_key, "n");
}

TEST(FindImage, FirstMatchingKindOrNone) {
  Model m;
  EXPECT_EQ(find_image(m, "os"), nullptr);
  // Two images share the kind "os" and differ in version, so the version shows which one was
  // found.
  for (auto [kind, version] : {std::pair{"firmware-update", "f"}, {"os", "1"}, {"os", "2"}}) {
    ImageEntry e;
    e.kind = kind;
    e.version = version;
    m.images.push_back(e);
  }
  ASSERT_NE(find_image(m, "os"), nullptr);
  EXPECT_EQ(find_image(m, "os")->version, "1");
  EXPECT_EQ(find_image(m, "OS"), nullptr);
  // The result points into the model's own list, so it holds only as long as that list is not
  // changed.
  EXPECT_EQ(find_image(m, "firmware-update"), &m.images[0]);
}

TEST(PortableFileName, RefusesWhatLeavesTheFolderOnEitherSystem) {
  // Near misses of the refused names: CONSOLE and COM10 merely begin like a device, LPT has no
  // digit, and CONIN lacks the dollar sign that makes it one.
  for (std::string_view ok : std::initializer_list<std::string_view>{"os.zip", "a..b", ".zip", "image v2.zip", "CONSOLE.zip", "CONIN.zip", "COM10",
                              "LPT", "nul_image.zip", "\u00e9t\u00e9.zip"}) {
    EXPECT_TRUE(text::is_portable_file_name(ok)) << ok;
  }
  // Device names are refused in any case and with any extension, judged by the part before the
  // first dot without trailing spaces, so "NUL.tar.gz" and "CON .zip" both fail. Superscript
  // digits count like plain ones. The name with a zero byte needs its explicit length, or it would
  // end after "a" and be accepted.
  for (std::string_view refused : std::initializer_list<std::string_view>{"", ".", "..", "...", "a.", "a ", "a/b", "a\\b", "c:", "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b",
        std::string_view("a\0b", 3), "a\x1f", "tab\there", "CON", "con", "Con.zip", "NUL.tar.gz", "aux",
        "prn.txt", "COM1", "com9.zip", "LPT1", "lpt5.img", "CON .zip", "COM\u00b9", "lpt\u00b3.zip", "COM0.zip", "conout$.log"}) {
    EXPECT_FALSE(text::is_portable_file_name(refused)) << refused;
  }
}
