// The page server as the web view's WebResourceRequested handler calls it: request URI in,
// status, headers and body stream out, for every file of the embedded interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.hpp"
#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/win32/page_server.hpp"
#include "shell/win32/web_resource.hpp"

namespace varnel::app::win32 {
namespace {

// Reads in binary mode so that line ends are not translated before the byte comparison. A file
// that cannot be opened gives an empty string, not an error.
std::string source_file(const std::string& relative) {
  std::ifstream in(std::filesystem::path(test::windows_path(std::string(VARNEL_SOURCE_DIR) + "/" + relative)), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The end is recognised by a read of zero bytes, because a stream may report a short read with
// S_FALSE, which SUCCEEDED also accepts.
std::string read_stream(IStream* stream) {
  std::string out;
  char buf[4096];
  ULONG n = 0;
  while (SUCCEEDED(stream->Read(buf, sizeof buf, &n)) && n > 0) out.append(buf, n);
  return out;
}

class PageServing : public ::testing::Test {
 protected:
  // Declared before the server, which is built from it.
  std::string policy = shell::content_policy(
      kContentPolicy, shell::page_scripts(shell::web_message_transport_script()));
  PageServer server = asset_page_server(embedded_assets(), policy);

  // Appends the path unchanged, so an empty path asks for the bare origin.
  WebResponse get(std::wstring_view path) { return respond(server, std::wstring(kAppOrigin) + std::wstring(path)); }
};

TEST_F(PageServing, EveryFileIsServedWithItsBytesTypeAndPolicy) {
  const AssetTable& table = embedded_assets();
  // Without this an empty table would pass, since the loop would check nothing.
  ASSERT_GE(table.entries.size(), 4u);
  for (const AssetEntry& entry : table.entries) {
    SCOPED_TRACE(std::string(entry.key));
    WebResponse r = get(os::to_wide(entry.key));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.reason, L"OK");
    // The keys start with a slash, so "ui" plus the key is the path of the source file.
    EXPECT_EQ(r.body, source_file("ui" + std::string(entry.key)));
    std::wstring type = L"Content-Type: " + os::to_wide(shell::mime_type_for(entry.key));
    EXPECT_NE(r.headers.find(type), std::wstring::npos);
    // The leading line break shows that the policy starts a header line of its own.
    EXPECT_NE(r.headers.find(L"\r\nContent-Security-Policy: " + os::to_wide(policy)), std::wstring::npos);

    IStream* stream = body_stream(r.body);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(read_stream(stream), r.body);
    // The test holds the reference it got from body_stream and has to give it back.
    stream->Release();
  }
}

TEST_F(PageServing, PolicyIsTheConfiguredOneWithTheShellScriptDigests) {
  EXPECT_TRUE(policy.starts_with("default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-"));
  EXPECT_EQ(get(L"/styles.css").headers.find(L"unsafe-eval"), std::wstring::npos);
}

TEST_F(PageServing, UnknownPathsGetThePage) {
  std::string page = source_file("ui/index.html");
  // A missing source file would read as empty, and an empty body would then match it.
  ASSERT_FALSE(page.empty());
  // Paths without a file get index.html with status 200, not 404. The last one is the page's own
  // name with its first letter percent-encoded: %69 is "i".
  for (std::wstring_view path : {L"", L"/", L"/index", L"/no-such-file.js", L"/a/b/c/", L"/wizard?step=2#top",
                                 L"/%69ndex.html"}) {
    SCOPED_TRACE(os::from_wide(path));
    WebResponse r = get(path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, page);
    EXPECT_NE(r.headers.find(L"Content-Type: text/html"), std::wstring::npos);
  }
  // The query is cut off before the lookup, and scheme and host are compared without regard to
  // case.
  EXPECT_EQ(get(L"/styles.css?v=1").body, source_file("ui/styles.css"));
  EXPECT_EQ(respond(server, L"HTTPS://VARNEL.LOCALHOST/app.js").body, source_file("ui/app.js"));
}

TEST_F(PageServing, OtherOriginsAreNotServed) {
  // Most of these differ from the own origin in a single part: a longer host, the scheme or the
  // port. In the one with "@", varnel.localhost is only the user part and the host is example.com.
  for (std::wstring_view uri : {L"https://varnel.localhost.example/index.html", L"http://varnel.localhost/index.html",
                                L"https://example.com/index.html", L"https://varnel.localhost:8443/index.html",
                                L"https://varnel.localhost@example.com/index.html", L"file:///C:/index.html",
                                L"about:blank"}) {
    SCOPED_TRACE(os::from_wide(uri));
    WebResponse r = respond(server, uri);
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.body.empty());
  }
}

TEST(OriginPath, PathsOfTheOwnOrigin) {
  // An origin without a path counts as its root, a fragment is dropped, and a foreign origin gives
  // no path at all.
  EXPECT_EQ(path_in_origin(L"https://varnel.localhost", kAppOrigin), "/");
  EXPECT_EQ(path_in_origin(L"https://varnel.localhost/i18n.js#x", kAppOrigin), "/i18n.js");
  EXPECT_EQ(path_in_origin(L"https://other.localhost/i18n.js", kAppOrigin), std::nullopt);
}

}  // namespace
}  // namespace varnel::app::win32
