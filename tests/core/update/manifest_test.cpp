/*
 * Pins down how manifest text becomes an UpdateManifest and how each refusal is worded. The
 * accepted cases cover object and array forms, absent and null values, unknown fields and repeated
 * platform keys. The refused cases go through detail_of(), which checks the shared error shape and
 * returns the detail text for an exact comparison, line and column included. The size limit and
 * the UTF-8 check have their own tests, the latter calling manifest_utf8_error directly on raw
 * bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/manifest.hpp"

using namespace varnel::update;
using varnel::CoreError;

namespace {

const std::string kSha(64, 'a');

// Returns the detail text of a refused parse. If the parse succeeded, the first check records the
// failure and the empty string is returned, since error() must not be read on a result that holds
// a value.
std::string detail_of(const varnel::Result<UpdateManifest>& r) {
  EXPECT_FALSE(r.has_value());
  if (r.has_value()) return "";
  EXPECT_EQ(r.error().code, "RK-UPD-MANIFEST");
  // Exactly one parameter is expected, so an additional one would be noticed even though only
  // "detail" is returned.
  EXPECT_EQ(r.error().params.size(), 1u);
  return r.error().params.at("detail");
}

}  // namespace

TEST(UpdateManifest, ReadsEveryFieldAndLowerCasesOnlyDigests) {
  // The unknown members "extra" and "mirror" are skipped, even when nested. The size is the
  // largest 64-bit unsigned value, which would lose digits if it passed through a floating point
  // number. The second file uses the array form, and its key differs from the first only in the
  // capital W.
  const std::string text = R"({
    "version": "v0.6.0", "pub_date": "2026-01-02T03:04:05Z", "notes": "Faster writes",
    "min_version": "0.5.0", "extra": {"deep": [1, {"x": null}]},
    "files": {
      "windows-x86_64-msi": {"url": "https://Host/Setup.MSI", "sha256": ")" +
                           std::string(32, 'A') + std::string(32, 'f') + R"(", "size": 18446744073709551615, "mirror": 1},
      "Windows-x86_64-msi": ["https://h/b", "ABC", 7]
    },
    "rollback": {"version": "0.5.2"}
  })";
  auto m = parse_update_manifest(text);
  ASSERT_TRUE(m.has_value()) << m.error().debug();
  EXPECT_EQ(m->version, "v0.6.0");
  EXPECT_EQ(m->pub_date, "2026-01-02T03:04:05Z");
  EXPECT_EQ(m->notes, "Faster writes");
  EXPECT_EQ(m->min_version, "0.5.0");
  ASSERT_EQ(m->files.size(), 2u);  // keys are case-sensitive
  const auto& msi = m->files.at("windows-x86_64-msi");
  // The URL keeps its capitals: only the digest is folded to lower case.
  EXPECT_EQ(msi.url, "https://Host/Setup.MSI");
  EXPECT_EQ(msi.sha256, std::string(32, 'a') + std::string(32, 'f'));
  EXPECT_EQ(msi.size, UINT64_MAX);
  // A three-character digest gets through, so parsing does not check its length;
  // check_manifest_file is where a malformed digest is refused.
  EXPECT_EQ(m->files.at("Windows-x86_64-msi"), (ManifestFile{"https://h/b", "abc", 7}));
  ASSERT_TRUE(m->rollback.has_value());
  // The rollback value is kept as the JSON it was, whatever its form: an object here, an array in
  // the next test.
  EXPECT_TRUE(m->rollback->is_object());
}

TEST(UpdateManifest, ArrayFormsAndAbsentValues) {
  // The array form of a file entry has its fields in the order url, sha256, size.
  const std::string file = R"(["https://h/a.msi",")" + kSha + R"(",5])";
  // The array form of a manifest is version, pub_date, notes, min_version, files, rollback. Only
  // the last may be left out: five elements pass here, while the refusal table shows four failing.
  auto five = parse_update_manifest(R"(["1.0.0", null, null, null, {"k": )" + file + "}]");
  ASSERT_TRUE(five.has_value()) << five.error().debug();
  EXPECT_FALSE(five->pub_date || five->notes || five->min_version || five->rollback);

  auto six = parse_update_manifest(R"(["1.0.0", "d", "n", "1.0", {"k": )" + file + "}, [false]]");
  ASSERT_TRUE(six.has_value()) << six.error().debug();
  EXPECT_EQ(six->notes, "n");
  EXPECT_TRUE(six->rollback && six->rollback->is_array());

  // An explicit null reads the same as a member that is not there.
  auto nulls = parse_update_manifest(R"({"version":"1","notes":null,"rollback":null,"files":{"k":)" + file + "}}");
  ASSERT_TRUE(nulls.has_value()) << nulls.error().debug();
  EXPECT_FALSE(nulls->notes || nulls->rollback);

  // A platform key given twice keeps the later entry.
  auto twice = parse_update_manifest(R"({"version":"1","files":{"k":["https://h/first",")" + kSha +
                                     R"(",1],"k":["https://h/second",")" + kSha + R"(",2]}})");
  ASSERT_TRUE(twice.has_value()) << twice.error().debug();
  EXPECT_EQ(twice->files.at("k").url, "https://h/second");
}

TEST(UpdateManifest, RefusalsNameTheFaultAndWhereReadingStopped) {
  // A sound entry of 43 characters, which the columns below depend on. For the missing version, 14
  // characters come before it and two closing braces after it, giving 14 + 43 + 2 = 59.
  const std::string f = R"({"url":"https://h/a","sha256":"x","size":1})";
  // Columns count from 1 and mark where reading stopped, not where the faulty part began. For the
  // duplicate field, the first member with its comma ends at 15 and the second "version" with its
  // quotes takes 9 more, hence 24. Changing any text here shifts the expected column. The version
  // checks use their own messages without a position, because the text has already been read by
  // then.
  struct Case {
    std::string text, detail;
  } cases[] = {
      {R"({"version":"1","version":"2","files":{}})",
       "manifest parse failed: duplicate field `version` at line 1 column 24"},
      {R"({"files":{"k":)" + f + "}}", "manifest parse failed: missing field `version` at line 1 column 59"},
      {R"({"version":"1","files":[]})", "manifest parse failed: invalid type: sequence, expected a map at line 1 column 25"},
      {R"({"version":1,"files":{}})", "manifest parse failed: invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"version":"1","files":{"k":{"url":"u","sha256":"s","size":-1}}})",
       "manifest parse failed: invalid value: integer `-1`, expected u64 at line 1 column 61"},
      {R"({"version":"1","files":{"k":{"url":"u","sha256":"s","size":1.0}}})",
       "manifest parse failed: invalid type: floating point `1.0`, expected u64 at line 1 column 62"},
      {R"({"version":"1","files":{"k":{"url":"u","sha256":"s"}}})",
       "manifest parse failed: missing field `size` at line 1 column 52"},
      {R"({"version":"1","files":{"k":["u","s"]}})",
       "manifest parse failed: invalid length 2, expected struct ManifestFile with 3 elements at line 1 column 37"},
      {R"({"version":"1","files":{"k":["u","s",1,2]}})", "manifest parse failed: trailing characters at line 1 column 40"},
      {R"(["1", null, null, null])",
       "manifest parse failed: invalid length 4, expected struct UpdateManifest with 6 elements at line 1 column 23"},
      {R"(["1", null, null, null, {}, null, 0])", "manifest parse failed: trailing characters at line 1 column 35"},
      {R"("1.0")", "manifest parse failed: invalid type: string \"1.0\", expected struct UpdateManifest at line 1 column 5"},
      {R"({"version":"1","files":{"k":)" + f + "}} x", "manifest parse failed: trailing characters at line 1 column 75"},
      {"\xEF\xBB\xBF{}", "manifest parse failed: expected value at line 1 column 1"},
      // several faults: the first one met while reading
      {R"({"files":{"k":{"url":5}},"version":)", "manifest parse failed: invalid type: integer `5`, expected a string at line 1 column 22"},
      {R"({"version":1,"version":"1"} x)", "manifest parse failed: invalid type: integer `1`, expected a string at line 1 column 12"},
      {std::string(129, '[') + std::string(129, ']'), "manifest parse failed: recursion limit exceeded at line 1 column 129"},
      {R"({"version":"1.2.3.4","files":{"k":)" + f + "}}", "manifest version not semver: 1.2.3.4"},
      {R"({"version":"1","min_version":"V1","files":{"k":)" + f + "}}", "manifest min_version not semver: V1"},
      {R"({"version":"1","files":{}})", "manifest has no files"},
  };
  // One exact comparison per row; the input is printed on failure because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(detail_of(parse_update_manifest(c.text)), c.detail) << c.text;
}

TEST(UpdateManifest, SizeLimitAtTheExactBoundary) {
  std::string text = R"({"version":"1","files":{"k":["https://h/a",")" + kSha + R"(",1]}})";
  // Spaces after the closing brace keep the JSON valid, so length is the only thing that differs
  // between the accepted and the refused text.
  text.resize(kManifestMaxBytes, ' ');
  EXPECT_TRUE(parse_update_manifest(text).has_value());
  text += ' ';
  // One byte over the limit gives the same detail text that the fetch reports for a body that is
  // too long.
  EXPECT_EQ(detail_of(parse_update_manifest(text)), "manifest too large");
}

TEST(UpdateManifest, Utf8FaultsNameTheirIndex) {
  // Sequences of two, three and four bytes are all well-formed, so no error comes back.
  EXPECT_FALSE(manifest_utf8_error("{\"notes\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}").has_value());
  // The byte count covers the part that was still a possible start of a character. In a, E2, 82, x
  // the bytes E2 82 begin a three-byte character and x breaks it, so 2 bytes from index 1 are
  // reported. If the text simply ends there, the message says incomplete instead. For the
  // surrogate, A0 is already not allowed after ED, which leaves a count of 1.
  struct Case {
    std::string bytes, detail;
  } cases[] = {
      {"ab\xFF", "manifest not utf8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xE2\x82x", "manifest not utf8: invalid utf-8 sequence of 2 bytes from index 1"},
      {"abc\xE2\x82", "manifest not utf8: incomplete utf-8 byte sequence from index 3"},
      {"\xED\xA0\x80", "manifest not utf8: invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xC0\x80", "manifest not utf8: invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
  };
  for (const auto& c : cases) {
    auto e = manifest_utf8_error(c.bytes);
    ASSERT_TRUE(e.has_value()) << c.detail;
    EXPECT_EQ(*e, CoreError::detail("RK-UPD-MANIFEST", c.detail));
  }
}
