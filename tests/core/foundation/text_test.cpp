/*
 * Checks UTF-8 and UTF-16 conversion, Unicode trimming and counting by code point. Most inputs are
 * written as raw bytes so that invalid sequences can be given exactly.
 */
#include <gtest/gtest.h>

#include "text/space.hpp"
#include "text/utf8.hpp"

using namespace varnel::text;

TEST(Text, LossyDecodingReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated 3-byte sequence: one U+FFFD
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_utf8_lossy(c.in), c.out) << c.in;
    // Text is valid exactly when lossy decoding leaves it unchanged, since none of the inputs
    // holds U+FFFD already.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Text, Utf16RoundTripAndUnpairedSurrogates) {
  std::string s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  EXPECT_EQ(from_utf16(to_utf16(s)), s);
  // Three characters take one unit each and U+1F600 takes a surrogate pair: 3 + 2 = 5.
  EXPECT_EQ(to_utf16(s).size(), 5u);
  std::u16string lone = u"x";
  lone += char16_t(0xD800);
  lone += u"y";
  EXPECT_EQ(from_utf16(lone), "x\xEF\xBF\xBDy");
  // The lossy form swaps the lone surrogate for U+FFFD; the strict form gives no text at all.
  EXPECT_FALSE(from_utf16_strict(lone).has_value());
  std::u16string trail(1, char16_t(0xDC00));
  EXPECT_EQ(from_utf16(trail), "\xEF\xBF\xBD");
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\xE3\x80\x80 a b\t\xC2\x85"), "a b");  // U+3000 ... U+0085
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "a"),
            "\xE2\x80\x8B"
            "a");  // U+200B is not white space
  EXPECT_TRUE(is_blank("\xE2\x80\xA8\xE2\x80\xAF \n"));
  EXPECT_FALSE(is_blank("x"));
  EXPECT_TRUE(is_blank_opt(std::optional<std::string>{}));
}

TEST(Text, ScalarCountAndTruncation) {
  std::string three = "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD";
  EXPECT_EQ(scalar_count(three), 3u);
  // The limit counts characters, not bytes: 2 keeps six bytes, and a limit above the length
  // returns the text whole.
  EXPECT_EQ(truncate_scalars(three, 2), "\xE4\xB8\xAD\xE4\xB8\xAD");
  EXPECT_EQ(truncate_scalars(three, 5), three);
}
