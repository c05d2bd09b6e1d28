/*
 * Runs the HTTP client against a test server whose routes can delay, stall, cut or redirect. A get
 * returns a response with status and length, and its body is then drained through read, so a
 * failure can come up in either step and the tests check in which. A status such as 404 is a
 * response and not an error.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>

#include "support/http_test_server.hpp"

using namespace varnel;
using namespace std::chrono_literals;
using varnel::testing::ClosedPort;
using varnel::testing::HttpTestServer;
using varnel::testing::Route;

namespace {

// The cycle of 26 letters shifts by one after each 251 bytes: index 251 gives q where the plain
// cycle would give p. A lost or repeated block therefore shows up in the comparison.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

std::unique_ptr<http::Client> client(http::ClientOptions o = {}) {
  auto c = http::make_client(o);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// The whole body, or the first read failure.
std::expected<std::string, http::HttpError> body_of(http::Response& r) {
  std::string out;
  std::vector<std::byte> buf(65536);
  // A read may fill just part of the buffer, so the loop goes on until 0 bytes mark the end. On a
  // failure the part collected so far is dropped.
  for (;;) {
    auto n = r.read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

}  // namespace

TEST(HttpClient, StatusLengthBodyAndRange) {
  HttpTestServer server;
  // Larger than the 65536 byte buffer of body_of, so the body takes at least 11 reads.
  const std::string body = pattern(700000);
  server.set("/f", Route{.body = body});
  auto c = client();
  auto r = c->get({server.url("/f"), {}});
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ((*r)->status(), 200);
  EXPECT_EQ((*r)->content_length(), body.size());
  auto got = body_of(**r);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  // Compared inside EXPECT_TRUE so that a mismatch does not print both long texts.
  EXPECT_TRUE(*got == body);

  auto part = c->get({server.url("/f"), {{"Range", "bytes=1000-"}}});
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ((*part)->status(), 206);
  EXPECT_EQ((*part)->content_length(), body.size() - 1000);
  EXPECT_TRUE(body_of(**part).value_or("") == body.substr(1000));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_FALSE(seen[0].headers.contains("range"));
  EXPECT_EQ(seen[1].headers.at("range"), "bytes=1000-");
}

TEST(HttpClient, StatusesWithoutLengthAndRedirects) {
  HttpTestServer server;
  server.set("/nolen", Route{.body = "streamed to the close", .omit_length = true});
  server.set("/gone", Route{.status = 404});
  server.set("/moved", Route{.redirect_to = "/nolen"});
  auto c = client();
  auto r = c->get({server.url("/nolen"), {}});
  ASSERT_TRUE(r.has_value());
  // Without a stated length the end of the connection ends the body, and the length is empty
  // rather than 0.
  EXPECT_EQ((*r)->content_length(), std::nullopt);
  EXPECT_EQ(body_of(**r).value_or("?"), "streamed to the close");

  auto missing = c->get({server.url("/gone"), {}});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ((*missing)->status(), 404);

  auto followed = c->get({server.url("/moved"), {}});
  ASSERT_TRUE(followed.has_value()) << followed.error().text;
  EXPECT_EQ((*followed)->status(), 200);
  EXPECT_EQ(body_of(**followed).value_or("?"), "streamed to the close");

  // With no redirects allowed the 302 itself is the response, and that is not an error.
  auto not_followed = client({.max_redirects = 0})->get({server.url("/moved"), {}});
  ASSERT_TRUE(not_followed.has_value());
  EXPECT_EQ((*not_followed)->status(), 302);
}

TEST(HttpClient, TimeLimitsAndConnectionFailures) {
  HttpTestServer server;
  server.set("/slow", Route{.body = "late", .header_delay = 3s});
  server.set("/stall", Route{.body = pattern(100000), .stall_after = 5000});
  server.set("/cut", Route{.body = pattern(100000), .cut_after = 5000});
  // The read limit of 400 ms is far below the 3 s header delay, so get itself fails on /slow. On
  // /stall get succeeds, and the failure comes while the body is read.
  http::ClientOptions o{.connect_timeout = 2s, .read_timeout = 400ms};

  auto slow = client(o)->get({server.url("/slow"), {}});
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().connect_or_timeout) << slow.error().text;

  auto stall = client(o)->get({server.url("/stall"), {}});
  ASSERT_TRUE(stall.has_value());
  auto stalled = body_of(**stall);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_FALSE(stalled.error().text.empty());

  // A connection closed before the stated length: a read failure, or a short body.
  auto cut = client(o)->get({server.url("/cut"), {}});
  ASSERT_TRUE(cut.has_value()) << cut.error().text;
  auto short_body = body_of(**cut);
  if (short_body) {
    EXPECT_EQ(short_body->size(), 5000u);
  }

  ClosedPort closed;
  auto refused = client(o)->get({closed.url("/x"), {}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().connect_or_timeout) << refused.error().text;
  server.stop();
}

