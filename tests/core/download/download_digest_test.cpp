// Every digest the download compares is compared whole: an expected digest, or a checkpoint's,
// that equals the real one in all but its last digit is a different digest.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "digest/sha256.hpp"
#include "download/download.hpp"
#include "download/part_state.hpp"
#include "os/file.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::Route;
using testing::write_bytes;

// The shifted term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
// is 0 ^ 2 = 2.
const std::string kBody = [] {
  std::string s(200000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 37) ^ (i >> 7));
  return s;
}();
// Must stay below kBody, since globals in one source file are initialised in order of definition
// and this one reads the other.
const std::string kSha = sha256_hex(kBody);

// Works on its own copy and always yields a different digest of equal length: a last '0' becomes
// '1', anything else becomes '0'. The input must not be empty.
std::string last_digit_changed(std::string hex) {
  hex.back() = hex.back() == '0' ? '1' : '0';
  return hex;
}

TEST(DownloadDigests, ANearMissIsADifferentDigest) {
  struct Case {
    const char* what;
    std::string expected;               // the digest the caller expects
    std::optional<PartState> checkpoint;  // left by an earlier run, over the whole body or 1000 bytes
    std::optional<CoreError> error;       // none: the download succeeds, from byte 0
    std::optional<std::string> range;     // the Range of the last request
  };
  // Matches the 1000 bytes that the shorter checkpoints put in the part file, so in those cases a
  // single altered digit is the only mismatch.
  const std::string prefix = sha256_hex(std::string_view(kBody).substr(0, 1000));
  HttpTestServer server;
  server.set("/os.zip", Route{.body = kBody});
  const std::string url = server.url("/os.zip");
  const std::string near = last_digit_changed(kSha);
  // The first two cases must fail, since the body hashes to kSha and not to near. The last two
  // expect the right digest but find a checkpoint that is one digit off, so the download must drop
  // it and fetch everything again without a Range.
  const Case cases[] = {
      {"the body's digest", near, std::nullopt,
       CoreError::make("RK-DL-HASH").with_param("expected", near).with_param("got", kSha), std::nullopt},
      {"a complete part file answered with 416", near, PartState{url, near, kBody.size(), kSha},
       CoreError::make("RK-DL-IO").with_param("status", "416"), "bytes=200000-"},
      {"the checkpoint's expected digest", kSha, PartState{url, near, 1000, prefix}, std::nullopt, std::nullopt},
      {"the checkpoint's digest of the part", kSha, PartState{url, kSha, 1000, last_digit_changed(prefix)},
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir("varnel-dl-digest");
    const fs::path dest = dir.path() / "os.zip";
    // The part file is cut to exactly the length the checkpoint records, so a differing size can't
    // be the reason for rejecting it.
    if (c.checkpoint) {
      write_bytes(part_path(dest), kBody.substr(0, c.checkpoint->downloaded));
      write_bytes(state_path(dest), part_state_json(*c.checkpoint));
    }
    // Only the checkpoint of all 200000 bytes gets 416, as its range starts just past the end of
    // the body.
    server.set("/os.zip", Route{.body = kBody, .status = c.checkpoint && c.checkpoint->downloaded == kBody.size()
                                                             ? std::optional(416)
                                                             : std::nullopt});
    // The server is shared by all cases; without this, a run that sent no request would be judged
    // by the previous case's.
    server.clear_requests();
    Status r = download_resumable(url, dest, kBody.size(), c.expected, nullptr, 2000ms, 2000ms);
    std::error_code ec;
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_FALSE(fs::exists(dest, ec));
    } else {
      ASSERT_TRUE(r) << r.error().debug();
      EXPECT_TRUE(os::read_file(dest).value_or("") == kBody);
    }
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    const auto range = requests.back().headers.find("range");
    // A missing header becomes nullopt, so a start from byte 0 is checked as firmly as a given
    // range.
    EXPECT_EQ(range == requests.back().headers.end() ? std::nullopt : std::optional(range->second), c.range);
  }
}

}  // namespace
}  // namespace varnel
