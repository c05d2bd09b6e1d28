/*
 * Runs parse_version_triple over a table of accepted and refused spellings, then checks how
 * VersionTriple values compare. Accepted text gives a triple whose absent parts are zero; refused
 * text gives std::nullopt.
 */
#include <gtest/gtest.h>

#include "update/version_triple.hpp"

using varnel::update::parse_version_triple;
using varnel::update::VersionTriple;

TEST(VersionTriple, ReadsTheLooseVersionForms) {
  struct Case {
    const char* text;
    // Refusal must stay apart from a zero version. At the top of the range 18446744073709551615 is
    // kept, and one more is refused rather than wrapped to 0.
    std::optional<VersionTriple> want;
  } cases[] = {
      {"1", VersionTriple{1, 0, 0}},
      {"1.2", VersionTriple{1, 2, 0}},
      {"1.2.3", VersionTriple{1, 2, 3}},
      {"vv2", VersionTriple{2, 0, 0}},
      {"v0.5.3", VersionTriple{0, 5, 3}},
      {"0.5.3-beta", VersionTriple{0, 5, 3}},
      {"0.5.3+build.7", VersionTriple{0, 5, 3}},
      {"1.2-rc.1.9", VersionTriple{1, 2, 0}},
      {" \t0.6\n", VersionTriple{0, 6, 0}},
      {"\xE3\x80\x80" "1.0.0\xC2\xA0", VersionTriple{1, 0, 0}},  // U+3000 and U+00A0 are white space
      {"007.010.000", VersionTriple{7, 10, 0}},
      {"18446744073709551615.0.1", VersionTriple{UINT64_MAX, 0, 1}},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1..2", std::nullopt},
      {".1", std::nullopt},
      {"V1.2", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-1.0", std::nullopt},
      {"v", std::nullopt},
      {"1.x", std::nullopt},
      {"+1", std::nullopt},
      {"1.-2", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"1. 2", std::nullopt},
      {"\xEF\xBC\x91", std::nullopt},  // full-width digit one
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_triple(c.text), c.want) << '"' << c.text << '"';
}

TEST(VersionTriple, OrdersMajorThenMinorThenPatch) {
  // Compared as text, "10" would sort before "3"; the parts must compare as numbers.
  EXPECT_LT((VersionTriple{0, 5, 3}), (VersionTriple{0, 5, 10}));
  EXPECT_LT((VersionTriple{0, 9, 9}), (VersionTriple{1, 0, 0}));
  EXPECT_LT((VersionTriple{1, 2, 99}), (VersionTriple{1, 3, 0}));
  // The suffix is dropped, so a pre-release equals its release.
  EXPECT_EQ((VersionTriple{1, 0, 0}), *parse_version_triple("v1.0.0-rc1"));
}
