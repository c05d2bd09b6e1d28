/*
 * Checks the framing under the control messages: one kind byte, a four-byte little-endian length
 * and the payload. A MemoryStream feeds chosen bytes to read_frame and read_frame_into, records
 * what write_frame sends, and can be set to fail. Failures surface as RK-HELPER-PROTOCOL errors
 * with the cause as detail.
 */
#include "helper_client/frame.hpp"

#include <gtest/gtest.h>

#include "core/helper_client/memory_stream.hpp"

namespace varnel {
namespace {

using test::frame_bytes;
using test::MemoryStream;

std::string text_of(const std::vector<std::byte>& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// Builds a header alone, so a test can announce a length that its payload does not have. The
// lowest byte goes first: 300 is 0x12c and gives 2c 01 00 00.
std::string header(char kind, std::uint32_t len) {
  std::string s(1, kind);
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((len >> (8 * i)) & 0xff));
  return s;
}

TEST(Frame, ReadsKindAndPayloadAcrossSplitReads) {
  MemoryStream s;
  // One byte per read forces the reader to collect both header and payload over several calls.
  s.chunk = 1;
  s.feed(frame_bytes('C', "{\"msg\":\"ready\"}") + frame_bytes('D', "") + frame_bytes('Z', "xy"));
  auto a = read_frame(s);
  ASSERT_TRUE(a) << a.error().debug();
  EXPECT_EQ(a->kind, 'C');
  EXPECT_EQ(text_of(a->payload), "{\"msg\":\"ready\"}");
  auto b = read_frame(s);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kind, 'D');
  EXPECT_TRUE(b->payload.empty());
  auto c = read_frame(s);  // unknown kinds pass through
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, 'Z');
  EXPECT_EQ(text_of(c->payload), "xy");
}

// One buffer kept across frames of changing sizes holds exactly each frame's payload.
TEST(Frame, ReadIntoAKeptBuffer) {
  MemoryStream s;
  // The sizes go large, small, large, so bytes left from the first frame would show up after the
  // 23 bytes of the second.
  const std::string big(70000, 'b'), small = "{\"msg\":\"poll_progress\"}", other(70000, 'o');
  s.feed(frame_bytes('D', big) + frame_bytes('C', small) + frame_bytes('D', other) + header('D', MAX_FRAME_LEN + 1));
  os::ByteBuffer buf;
  for (const auto& [kind, text] : std::vector<std::pair<char, std::string>>{{'D', big}, {'C', small}, {'D', other}}) {
    auto k = read_frame_into(s, buf);
    ASSERT_TRUE(k) << k.error().debug();
    EXPECT_EQ(*k, kind);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), buf.size()), text);
  }
  auto refused = read_frame_into(s, buf);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::detail("RK-HELPER-PROTOCOL", "frame too large"));
}

TEST(Frame, LengthLimit) {
  MemoryStream ok;
  // A payload of exactly MAX_FRAME_LEN is still accepted; a header announcing one byte more is
  // refused below.
  ok.feed(header('D', MAX_FRAME_LEN) + std::string(MAX_FRAME_LEN, 'a'));
  auto f = read_frame(ok);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload.size(), MAX_FRAME_LEN);

  MemoryStream big;
  big.feed(header('D', MAX_FRAME_LEN + 1) + "abc");
  auto e = read_frame(big);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), CoreError::detail("RK-HELPER-PROTOCOL", "frame too large"));
  EXPECT_EQ(big.read_pos, 5u);  // the payload is not touched

  MemoryStream huge;
  // The largest length a header can hold must be refused in the same way, with no payload offered.
  huge.feed(header('C', 0xffffffffu));
  EXPECT_EQ(read_frame(huge).error().params.at("detail"), "frame too large");
}

TEST(Frame, EarlyEndAndIoErrors) {
  struct Case {
    std::string bytes;
    std::optional<os::IoError> error;
    std::string detail;
  } cases[] = {
      {"", std::nullopt, "unexpected end of file"},
      {"C\x02\x00", std::nullopt, "unexpected end of file"},
      {header('C', 4) + "abc", std::nullopt, "unexpected end of file"},
      {"C\x02", os::IoError{109, "The pipe has been ended."}, "The pipe has been ended. (os error 109)"},
      {header('D', 4) + "ab", os::IoError{5, "Access is denied."}, "Access is denied. (os error 5)"},
  };
  for (const auto& c : cases) {
    MemoryStream s;
    s.feed(c.bytes);
    // With no error set, running out of bytes counts as an early end of file; with one set, the
    // system text and number are passed on.
    s.read_error = c.error;
    auto r = read_frame(s);
    ASSERT_FALSE(r) << c.detail;
    EXPECT_EQ(r.error(), CoreError::detail("RK-HELPER-PROTOCOL", c.detail));
  }
}

TEST(Frame, WritesHeaderThenPayload) {
  MemoryStream s;
  s.chunk = 3;
  const std::string payload(300, 'x');
  ASSERT_TRUE(write_frame(s, 'D', std::span(reinterpret_cast<const std::byte*>(payload.data()), payload.size())));
  EXPECT_EQ(s.output_text(), std::string("D\x2c\x01\x00\x00", 5) + payload);

  MemoryStream empty;
  ASSERT_TRUE(write_frame(empty, 'C', {}));
  // An empty payload still sends all five header bytes; the explicit size keeps the zeros in the
  // expected string.
  EXPECT_EQ(empty.output_text(), std::string("C\0\0\0\0", 5));
}

TEST(Frame, WriteFailures) {
  MemoryStream zero;
  // A write that accepts nothing has to end in an error, since repeating it would make no
  // progress.
  zero.write_zero = true;
  EXPECT_EQ(write_frame(zero, 'C', {}).error(), CoreError::detail("RK-HELPER-PROTOCOL", "write accepted no bytes"));

  MemoryStream broken;
  broken.write_error = os::IoError{232, "The pipe is being closed."};
  EXPECT_EQ(write_frame(broken, 'C', {}).error(),
            CoreError::detail("RK-HELPER-PROTOCOL", "The pipe is being closed. (os error 232)"));
}

}  // namespace
}  // namespace varnel
