/*
 * Checks the embedded page files from table to response, then the rules and fixed settings that
 * govern the page. The first tests compare the table with the ui folder, resolve request paths to
 * keys and decompress entries; the server tests run those steps together through serve_asset and
 * look at the type, policy and body it returns. The remaining tests cover origin and path parsing,
 * and the configuration and grants that app_context builds around the same table. Tests that need
 * decompressed bytes skip themselves when the build has no decoder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/app_config.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/command_grant.hpp"
#include "shell/origin.hpp"

namespace varnel::app {
namespace {

// Opened in binary so that line endings reach the comparison untouched. A file that cannot be
// opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AssetTable, EveryFileOfUiIsEmbeddedExactly) {
  if (!asset_decoder_available()) GTEST_SKIP() << "this build has no Brotli decoder";
  const std::filesystem::path ui = std::filesystem::path(VARNEL_SOURCE_DIR) / "ui";
  const AssetTable& table = embedded_assets();
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(ui)) {
    // Only the file's own name is tested for a leading dot, so a plain file inside a dotted folder
    // still counts and must be embedded.
    if (!e.is_regular_file() || e.path().filename().string().starts_with(".")) continue;
    ++files;
    // Keys start with a slash and use forward slashes on each platform: ui/docs/a.html is looked
    // up as "/docs/a.html".
    std::string key = "/" + std::filesystem::relative(e.path(), ui).generic_string();
    const AssetEntry* entry = find_asset(table, key);
    ASSERT_NE(entry, nullptr) << key;
    auto data = decompress_asset(*entry);
    ASSERT_TRUE(data.has_value()) << key;
    EXPECT_EQ(*data, read_file(e.path())) << key;
  }
  // The loop shows that each file has an entry; equal counts then show that the table holds no
  // entry left over from a file since removed.
  EXPECT_EQ(table.entries.size(), files);
  for (const char* key : {"/index.html", "/styles.css", "/i18n.js", "/app.js"})
    EXPECT_NE(find_asset(table, key), nullptr) << key;
}

TEST(AssetTable, PathResolution) {
  // Resolution is judged by key alone and nothing here is decompressed, so one shared placeholder
  // byte serves all the entries.
  static const std::uint8_t none[] = {0};
  static const AssetEntry entries[] = {
      {"/about.html", none}, {"/docs/index.html", none}, {"/index.html", none}, {"/styles.css", none},
  };
  AssetTable t{entries};
  struct Case {
    const char* path;
    const char* key;
  };
  // A trailing slash is dropped, then "/about" finds "/about.html" and "/docs" finds
  // "/docs/index.html". Whatever matches nothing gets "/index.html", which includes a doubled
  // leading slash and a different letter case.
  const Case cases[] = {
      {"", "/index.html"},          {"/", "/index.html"},          {"index.html", "/index.html"},
      {"/styles.css", "/styles.css"}, {"/styles.css/", "/styles.css"}, {"/about", "/about.html"},
      {"/docs", "/docs/index.html"}, {"/docs/", "/docs/index.html"}, {"/missing.js", "/index.html"},
      {"//styles.css", "/index.html"}, {"/STYLES.CSS", "/index.html"},
  };
  for (const auto& c : cases) {
    const AssetEntry* e = resolve_asset(t, c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->key, c.key) << c.path;
  }
  // The fallback page must itself be in the table, so with no entries the result is null.
  AssetTable empty{};
  EXPECT_EQ(resolve_asset(empty, "/"), nullptr);
}

TEST(AssetTable, DamagedStreamIsAnError) {
  if (!asset_decoder_available()) GTEST_SKIP() << "this build has no Brotli decoder";
  const AssetEntry* page = find_asset(embedded_assets(), "/index.html");
  ASSERT_NE(page, nullptr);
  // Half of a valid stream starts correctly but ends early, so the decoder must report the missing
  // end instead of returning the part it could read.
  AssetEntry cut{page->key, page->data.first(page->data.size() / 2)};
  EXPECT_FALSE(decompress_asset(cut).has_value());
  static const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(decompress_asset(AssetEntry{"/x", junk}).has_value());
}

TEST(AssetServer, ServesThePageWithItsPolicy) {
  if (!asset_decoder_available()) GTEST_SKIP() << "this build has no Brotli decoder";
  auto policy = shell::content_policy(kContentPolicy, {});
  EXPECT_EQ(policy, kContentPolicy);
  // The type must follow the resolved key, since the requested path has no extension:
  // "/nothing/here" falls back to the index page and is served as HTML.
  auto r = shell::serve_asset(embedded_assets(), "/nothing/here", policy);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->key, "/index.html");
  EXPECT_EQ(r->mime_type, "text/html; charset=utf-8");
  EXPECT_EQ(r->content_policy, kContentPolicy);
  EXPECT_EQ(r->body, read_file(std::filesystem::path(VARNEL_SOURCE_DIR) / "ui" / "index.html"));
  auto css = shell::serve_asset(embedded_assets(), "/styles.css", policy);
  ASSERT_TRUE(css.has_value());
  EXPECT_EQ(css->mime_type, "text/css; charset=utf-8");
}

TEST(AssetServer, ShellScriptDigestsExtendScriptSrcOnly) {
  // script-src is the last directive of the base policy, so a digest appended at the end falls
  // under it and leaves style-src as it was.
  std::string p = shell::content_policy(kContentPolicy, {"abc"});
  // SHA-256("abc") in base64.
  EXPECT_EQ(p, "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' "
               "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(Origin, OwnOriginAndPaths) {
  EXPECT_EQ(shell::origin_of("varnel://localhost/index.html"), "varnel://localhost");
  // Scheme and host are lowered because they compare without regard to case; the port stays, while
  // path and query go.
  EXPECT_EQ(shell::origin_of("HTTPS://Example.com:8443/x?y"), "https://example.com:8443");
  EXPECT_EQ(shell::origin_of("about:blank"), std::nullopt);
  EXPECT_TRUE(shell::has_origin("varnel://localhost/app.js", "varnel://localhost"));
  // The allowed origin is a textual prefix of this URL, so a plain prefix comparison would accept
  // a different host.
  EXPECT_FALSE(shell::has_origin("varnel://localhost.evil/app.js", "varnel://localhost"));
  EXPECT_FALSE(shell::has_origin("https://localhost/", "varnel://localhost"));
  EXPECT_EQ(shell::url_path("varnel://localhost"), "/");
  // The query and fragment are cut off and %20 becomes a space, giving a path that can be looked
  // up as a key.
  EXPECT_EQ(shell::url_path("varnel://localhost/a%20b.js?x=1#f"), "/a b.js");
}

TEST(AppContext, FixedConfiguration) {
  AppContext ctx = app_context(embedded_assets());
  EXPECT_EQ(ctx.config.identifier, "com.quilmere.varnel");
  EXPECT_EQ(ctx.config.product_name, "Varnel");
  EXPECT_EQ(ctx.config.version, (SemVer{0, 5, 3}));
  EXPECT_EQ(ctx.config.csp.size(), 71u);
  EXPECT_EQ(ctx.config.csp, "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'");
  EXPECT_TRUE(ctx.config.global_bridge);
  // Asserted, not expected, so the test stops before main_window is used on a list of another
  // size.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowSpec& w = ctx.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Varnel");
  EXPECT_EQ(w.width, 920.0);
  EXPECT_EQ(w.height, 700.0);
  EXPECT_EQ(w.min_width, 780.0);
  EXPECT_EQ(w.min_height, 600.0);
  EXPECT_FALSE(w.centered);
  EXPECT_EQ(ctx.package.name, "Varnel");
  EXPECT_EQ(ctx.package.version.text(), "0.5.3");
  EXPECT_EQ(ctx.package.package_name, "varnel");
  EXPECT_EQ(ctx.package.authors, "");
  // The literal is split after \x9A because a hex escape takes in every hex digit that follows,
  // and the C of the next word is one.
  EXPECT_EQ(ctx.package.description,
            "Varnel\xEF\xBC\x9A" "Corvane \xE8\xBE\xB9\xE7\xBC\x98\xE7\x9B\x92\xE8\xA3\x85\xE6\x9C\xBA\xE5\xBA\x94"
            "\xE7\x94\xA8\xEF\xBC\x88\xE5\x86\x99\xE9\x95\x9C\xE5\x83\x8F\xE5\x88\xB0\xE5\xAD\x98\xE5\x82\xA8\xE5\x8D"
            "\xA1\xEF\xBC\x8B\xE5\xBA\x94\xE7\x94\xA8\xE5\x86\x85\xE8\xAE\xA4\xE9\xA2\x86\xE8\xA1\x94\xE6\x8E\xA5\xEF"
            "\xBC\x89");
  ASSERT_EQ(ctx.grants.size(), 2u);
  EXPECT_EQ(ctx.grants[0].operation, ShellOperation::event_listen);
  EXPECT_EQ(ctx.grants[1].operation, ShellOperation::process_exit);
  EXPECT_EQ(shell::operation_of("shell:event|listen"), ShellOperation::event_listen);
  EXPECT_EQ(shell::operation_of("shell:process|exit"), ShellOperation::process_exit);
  EXPECT_EQ(shell::operation_of("shell:process|restart"), std::nullopt);
  // Both grants reach only the window labelled "main" and only the program's own pages, so
  // renaming that window means changing the grants too.
  for (const auto& g : ctx.grants) {
    EXPECT_EQ(g.windows, std::vector<std::string_view>{"main"});
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_EQ(g.origin, GrantOrigin::own_pages);
  }
  EXPECT_EQ(parse_semver("0.5.3"), (SemVer{0, 5, 3}));
  // In turn: too few parts, too many, a leading zero, a part that is no number, and empty text.
  for (const char* bad : {"0.5", "0.5.3.0", "01.5.3", "0.5.x", ""}) EXPECT_EQ(parse_semver(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace varnel::app
