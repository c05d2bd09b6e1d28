// The manifest fetch through the platform's HTTP client (libcurl, WinHTTP) against a loopback
// server.
#include <gtest/gtest.h>

#include <string>

#include "support/http_test_server.hpp"
#include "update/download_hosts.hpp"
#include "update/fetch_manifest.hpp"

using namespace varnel::update;
using varnel::CoreError;
using varnel::testing::HttpTestServer;
using varnel::testing::Route;

namespace {

// Trailing spaces are legal JSON whitespace, so the padded text still parses while its length is
// exactly the size asked for. The size must be at least the length of the JSON itself, since
// resize would otherwise cut off the closing braces.
std::string manifest_of_size(std::size_t size) {
  std::string text = R"({"version":"0.6.0","notes":"n","files":{"windows-x86_64-msi":{"url":"https://)" +
                     std::string(kMakerDownloadHost) + R"(/v/Setup.msi","sha256":")" + std::string(64, 'a') +
                     R"(","size":1}}})";
  text.resize(size, ' ');
  return text;
}

}  // namespace

TEST(FetchUpdateManifestLoopback, ReadsUpToTheLimitAndRefusesMore) {
  HttpTestServer server;
  server.set("/downloads/varnel/latest.json", Route{.body = manifest_of_size(kManifestMaxBytes)});
  server.set("/over-stated", Route{.body = manifest_of_size(kManifestMaxBytes + 1)});
  // With the length left out, the one byte too many can only be noticed while the body is being
  // read; the route above has the same body and keeps its length.
  server.set("/over-streamed", Route{.body = manifest_of_size(kManifestMaxBytes + 1), .omit_length = true});

  auto exact = fetch_update_manifest(server.url("/downloads/varnel/latest.json"));
  // The streamed error() is evaluated only when the assertion fails, so it is not touched on a
  // result that holds a value.
  ASSERT_TRUE(exact.has_value()) << exact.error().debug();
  EXPECT_EQ(exact->version, "0.6.0");
  EXPECT_EQ(exact->notes, "n");
  // This must stop the test on an empty log, because the next lines index element 0.
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].path, "/downloads/varnel/latest.json");

  for (const char* path : {"/over-stated", "/over-streamed"}) {
    auto r = fetch_update_manifest(server.url(path));
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error(), CoreError::detail("RK-UPD-MANIFEST", "manifest too large")) << path;
  }
}

TEST(FetchUpdateManifestLoopback, RedirectAndStatusAnswersAreNotFollowed) {
  HttpTestServer server;
  server.set("/real.json", Route{.body = manifest_of_size(300)});
  server.set("/moved.json", Route{.redirect_to = "/real.json"});
  server.set("/gone.json", Route{.status = 404});

  auto moved = fetch_update_manifest(server.url("/moved.json"));
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), CoreError::detail("RK-UPD-MANIFEST", "manifest http status 302").with_param("status", "302"));
  // The 302 error alone would not show whether the target was also asked for; the server's request
  // log does.
  for (const auto& seen : server.requests()) EXPECT_NE(seen.path, "/real.json");

  auto gone = fetch_update_manifest(server.url("/gone.json"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), CoreError::detail("RK-UPD-MANIFEST", "manifest http status 404").with_param("status", "404"));
}

TEST(FetchUpdateManifestLoopback, NoServerIsOffline) {
  std::string url;
  {
    // The server lives only in this block. Its URL is taken while it is up, and after its
    // destruction nothing answers there, so the fetch fails at connecting.
    HttpTestServer server;
    url = server.url("/latest.json");
  }
  auto r = fetch_update_manifest(url);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "RK-NET-OFFLINE") << r.error().debug();
  // The wording comes from the platform's HTTP client, so only its presence is checked, not its
  // text.
  EXPECT_FALSE(r.error().params.at("detail").empty());

  // A scheme the fetch cannot use is a manifest error and not an offline one, so the two kinds of
  // failure stay distinguishable by code.
  auto unusable = fetch_update_manifest("ftp://127.0.0.1/latest.json");
  ASSERT_FALSE(unusable.has_value());
  EXPECT_EQ(unusable.error().code, "RK-UPD-MANIFEST") << unusable.error().debug();
}
