/*
 * Runs the manifest fetch and the update check without a network. Each fetch test fills a Script,
 * and factory() wraps it in a fake client whose response plays the script back and records the
 * options, the request and the number of reads. The fakes only refer to the Script, so it has to
 * outlive the fetch. The tests then compare the resulting manifest or the exact error, and use the
 * read count to show how early a refusal came. The update check takes its fetch step as a
 * function, so lambdas replace it there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "update/check_for_update.hpp"
#include "update/download_hosts.hpp"
#include "update/fetch_manifest.hpp"

using namespace varnel::update;
using varnel::CoreError;
namespace http = varnel::http;

namespace {

// A scripted answer: status, stated length, body pieces and an optional read failure at the end.
struct Script {
  // Holds either the HTTP status of the answer or the error that get() itself returns, in which
  // case no response is created.
  std::expected<int, http::HttpError> status = 200;
  std::optional<std::uint64_t> length;
  std::deque<std::string> pieces;
  std::optional<http::HttpError> read_failure;
  // Filled in by the fake.
  std::optional<http::ClientOptions> options;
  // Stays empty until get() is called, so it also tells whether a request was made at all.
  std::optional<http::Request> request;
  // Counts every read() call, including the one that reports the end or a failure. It stays 0 when
  // the answer is refused on its status or stated length alone.
  int reads = 0;
};

class FakeResponse final : public http::Response {
 public:
  explicit FakeResponse(Script& s) : s_(s) {}
  // Dereferencing is valid because get() hands out a response only when the status holds a value.
  int status() const override { return *s_.status; }
  std::optional<std::uint64_t> content_length() const override { return s_.length; }
  // Gives out at most one piece per call, and only part of it when the buffer is smaller; the rest
  // stays at the front for the next call. 0 means the end of the body, so a script should hold no
  // empty piece, which would also return 0. A scripted failure comes only after the last piece was
  // delivered.
  std::expected<std::size_t, http::HttpError> read(std::span<std::byte> buf) override {
    ++s_.reads;
    if (s_.pieces.empty()) {
      if (s_.read_failure) return std::unexpected(*s_.read_failure);
      return 0;
    }
    std::string& p = s_.pieces.front();
    const std::size_t n = std::min(buf.size(), p.size());
    std::memcpy(buf.data(), p.data(), n);
    p.erase(0, n);
    if (p.empty()) s_.pieces.pop_front();
    return n;
  }

 private:
  Script& s_;
};

class FakeClient final : public http::Client {
 public:
  explicit FakeClient(Script& s) : s_(s) {}
  std::expected<std::unique_ptr<http::Response>, http::HttpError> get(const http::Request& r) override {
    // Recorded before the status is looked at, so the request is visible even when the call fails.
    s_.request = r;
    if (!s_.status) return std::unexpected(s_.status.error());
    return std::make_unique<FakeResponse>(s_);
  }

 private:
  Script& s_;
};

http::ClientFactory factory(Script& s) {
  // The script is captured by reference, so what the client and response record lands in the
  // test's own object.
  return [&s](const http::ClientOptions& o) -> std::expected<std::unique_ptr<http::Client>, std::string> {
    s.options = o;
    return std::make_unique<FakeClient>(s);
  };
}

// The digest is written in upper case, which lets a test see that the fetched manifest carries it
// in lower case.
std::string manifest_text(std::string version = "0.6.0") {
  return R"({"version":")" + version + R"(","files":{"windows-x86_64-nsis":{"url":"https://)" +
         std::string(kMakerDownloadHost) + R"(/v/setup.exe","sha256":")" + std::string(64, 'E') + R"(","size":9}}})";
}

}  // namespace

TEST(FetchUpdateManifest, OwnClientSettingsAndAPlainGet) {
  Script s;
  // The cut after 10 characters falls right behind {"version", so neither piece is valid JSON
  // alone. Success means the pieces were joined before parsing.
  s.pieces = {manifest_text().substr(0, 10), manifest_text().substr(10)};
  auto m = fetch_update_manifest("https://example.test/downloads/varnel/latest.json", factory(s));
  ASSERT_TRUE(m.has_value()) << m.error().debug();
  EXPECT_EQ(m->files.at("windows-x86_64-nsis").sha256, std::string(64, 'e'));
  ASSERT_TRUE(s.options.has_value());
  EXPECT_EQ(s.options->connect_timeout, std::chrono::milliseconds(10'000));
  EXPECT_EQ(s.options->read_timeout, std::chrono::milliseconds(30'000));
  // With no redirects allowed in the client, a 3xx answer comes back as a plain status for the
  // fetch to refuse.
  EXPECT_EQ(s.options->max_redirects, 0);
  EXPECT_EQ(s.request->url, "https://example.test/downloads/varnel/latest.json");
  EXPECT_TRUE(s.request->headers.empty());
}

TEST(FetchUpdateManifest, FailuresInOrder) {
  const std::string big(kManifestMaxBytes, ' ');
  // max_reads is an upper bound on read() calls. 0 demands a refusal before the body is touched,
  // and 20 in "body too long" limits how far the fetch may go on once the limit is passed. The
  // true in HttpError gives RK-NET-OFFLINE when get() fails, but in "read fails" the same flag
  // gives RK-UPD-MANIFEST, because an answer had already begun.
  struct Case {
    const char* name;
    Script script;
    CoreError want;
    int max_reads;
  } cases[] = {
      {"offline", {std::unexpected(http::HttpError{"Could not connect to server", true})},
       CoreError::detail("RK-NET-OFFLINE", "Could not connect to server"), 0},
      {"bad url", {std::unexpected(http::HttpError{"URL using bad/illegal format", false})},
       CoreError::detail("RK-UPD-MANIFEST", "URL using bad/illegal format"), 0},
      // The status is looked at before the stated length.
      {"redirect", {301, kManifestMaxBytes + 1},
       CoreError::detail("RK-UPD-MANIFEST", "manifest http status 301").with_param("status", "301"), 0},
      {"not found", {404, std::nullopt, {"{}"}},
       CoreError::detail("RK-UPD-MANIFEST", "manifest http status 404").with_param("status", "404"), 0},
      {"stated too long", {200, kManifestMaxBytes + 1, {"{}"}}, CoreError::detail("RK-UPD-MANIFEST", "manifest too large"), 0},
      {"body too long", {200, std::nullopt, {big, "x", std::string(1 << 20, 'y')}},
       CoreError::detail("RK-UPD-MANIFEST", "manifest too large"), 20},
      {"understated", {200, 10, {big + "x"}}, CoreError::detail("RK-UPD-MANIFEST", "manifest too large"), 100},
      {"read fails", {200, std::nullopt, {"{\"ver"}, http::HttpError{"Operation timed out", true}},
       CoreError::detail("RK-UPD-MANIFEST", "Operation timed out"), 100},
      {"not utf8", {200, std::nullopt, {"{\"notes\":\"\xFF\"}"}},
       CoreError::detail("RK-UPD-MANIFEST", "manifest not utf8: invalid utf-8 sequence of 1 bytes from index 10"), 100},
      {"not json", {200, std::nullopt, {"<html>"}},
       CoreError::detail("RK-UPD-MANIFEST", "manifest parse failed: expected value at line 1 column 1"), 100},
  };
  for (auto& c : cases) {
    // In "understated" the stated length of 10 passes the early check, so the bytes really
    // received must be counted as well. In "not utf8" the bad byte follows the 10 characters of
    // {"notes":" and is therefore reported at index 10.
    auto r = fetch_update_manifest("https://example.test/m.json", factory(c.script));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    EXPECT_LE(c.script.reads, c.max_reads) << c.name;
  }

  Script exact;
  // Stated length and real body are both exactly the limit, which is still accepted; the newlines
  // after the JSON are only whitespace.
  exact.length = kManifestMaxBytes;
  std::string text = manifest_text();
  text.resize(kManifestMaxBytes, '\n');
  exact.pieces = {text};
  EXPECT_TRUE(fetch_update_manifest("https://example.test/m.json", factory(exact)).has_value());

  // A factory that cannot build a client fails with plain text, which the fetch puts behind its
  // own prefix.
  auto unbuildable = fetch_update_manifest("https://example.test/m.json", [](const http::ClientOptions&) {
    return std::expected<std::unique_ptr<http::Client>, std::string>(std::unexpected(std::string("no TLS backend")));
  });
  ASSERT_FALSE(unbuildable.has_value());
  EXPECT_EQ(unbuildable.error(), CoreError::detail("RK-UPD-MANIFEST", "http client build failed: no TLS backend"));
}

TEST(CheckForUpdate, KeepsTheManifestWithItsCheck) {
  constexpr std::array<std::string_view, 2> keys{"windows-x86_64-msi", "windows-x86_64-nsis"};
  std::string asked;
  // Records the URL it is given and answers with a parsed 0.6.0 manifest that offers only the nsis
  // file, so the first of the two keys finds nothing and the second is chosen.
  auto fetch = [&](std::string_view url) -> varnel::Result<UpdateManifest> {
    asked = url;
    return parse_update_manifest(manifest_text());
  };
  auto newer = check_for_update("https://m/latest.json", "0.5.3", fetch, keys);
  ASSERT_TRUE(newer.has_value()) << newer.error().debug();
  EXPECT_EQ(asked, "https://m/latest.json");
  EXPECT_TRUE(newer->check.available);
  EXPECT_EQ(newer->check.file_key, "windows-x86_64-nsis");
  EXPECT_EQ(newer->manifest.version, "0.6.0");

  // Equal versions mean no update, yet the manifest is still handed back with its files.
  auto current = check_for_update("https://m/latest.json", "0.6.0", fetch, keys);
  ASSERT_TRUE(current.has_value());
  EXPECT_FALSE(current->check.available);
  EXPECT_EQ(current->manifest.files.size(), 1u);

  // A fetch failure and a selection failure are given back unchanged.
  auto offline = check_for_update("u", "0.5.3", [](std::string_view) -> varnel::Result<UpdateManifest> {
    return varnel::fail("RK-NET-OFFLINE", "down");
  }, keys);
  EXPECT_EQ(offline.error(), CoreError::detail("RK-NET-OFFLINE", "down"));
  // The fetch succeeds and 0.6.0 is newer than 0.5.3, so the empty key list is what makes the
  // selection fail.
  auto no_platform = check_for_update("u", "0.5.3", fetch, {});
  EXPECT_EQ(no_platform.error().code, "RK-UPD-PLATFORM");
}
