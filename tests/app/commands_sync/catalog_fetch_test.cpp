// catalog_fetch over a loopback server (the network branch with the URL as a parameter) and
// from a file named by VARNEL_CATALOG_JSON (through the command's row).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "app/commands_sync/command_harness.hpp"
#include "app/commands_sync/scoped_env.hpp"
#include "catalog/validate.hpp"
#include "commands/catalog_command.hpp"
#include "os/file.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace varnel::testing {
namespace {

using namespace std::chrono_literals;

// Builds one model entry by plain concatenation: nothing is escaped, so `id` must hold no quote or
// backslash, and `min` goes in without quotes and so reads as a JSON number.
std::string model(const std::string& id, const std::string& min = "8000000000") {
  return "{\"id\":\"" + id + "\",\"name_key\":\"model." + id + "\",\"min_media_bytes\":" + min + ",\"images\":[]}";
}

// Models are numbered from zero, so the default of 3 gives m0, m1 and m2. Tests below insert bad
// bytes at fixed offsets into this text: the opening up to the first digit of generated_at is 28
// characters. Changing the wording or key order here moves those offsets.
std::string catalog_doc(const std::string& generated_at = "2026-05-01T00:00:00Z", int models = 3) {
  std::string doc = "{\"schema\":1,\"generated_at\":\"";
  doc += generated_at;
  doc += "\",\"models\":[";
  for (int i = 0; i < models; ++i) {
    if (i > 0) doc += ",";
    doc += model("m" + std::to_string(i));
  }
  doc += "]}";
  return doc;
}

// A valid document padded with trailing blanks to exactly `size` bytes.
std::string catalog_of_size(std::size_t size) {
  std::string d = catalog_doc();
  // `resize` would cut the document if `size` were smaller than it, so callers pass sizes around
  // the limit. JSON permits trailing blanks, which is why a padded document is expected to give
  // the same answer as the bare one.
  d.resize(size, ' ');
  return d;
}

// The document goes through the real validation and serialization, so tests compare the parsed
// catalog and not the raw text. The result is dereferenced unchecked: pass only a document that
// validates.
std::string expected_answer(const std::string& doc) { return catalog_to_json(*validate_catalog(doc, {})); }

class CatalogNetwork : public ::testing::Test {
 protected:
  CatalogNetwork() { test_log_path(); }
  // Success and failure both become text, so one EXPECT_EQ can check either. The fixed 30s is the
  // limit on a single read, `body_limit` the one on the whole body.
  std::string fetch(const std::string& path, std::chrono::milliseconds body_limit = 30s) {
    auto r = app::catalog_fetch(h.state, app::CatalogSource{server.url(path), 30s, body_limit});
    return r ? catalog_to_json(*r) : r.error().to_json();
  }
  std::string fetch(const std::string& path, app::CatalogSource source) {
    // `source` is a copy, so a caller can leave its URL empty and set only the limits.
    source.url = server.url(path);
    auto r = app::catalog_fetch(h.state, source);
    return r ? catalog_to_json(*r) : r.error().to_json();
  }
  // Holds only in tests where no catalog has been accepted yet, since an accepted one fills both
  // fields.
  void expect_state_untouched() {
    EXPECT_EQ(h.state.catalog, std::nullopt);
    EXPECT_EQ(h.state.last_generated_at, std::nullopt);
  }

  // With the variable unset the fetch takes the network branch, whatever the environment of the
  // test run holds.
  ScopedEnv no_file{"VARNEL_CATALOG_JSON", std::nullopt};
  HttpTestServer server;
  CommandHarness h;
};

// The address is spelled out again because the other tests bring their own URL or file and would
// not notice a change to it.
TEST(CatalogUrl, IsTheMakersFixedPath) {
  EXPECT_EQ(app::catalog_url(), "https://download.corvane.com/downloads/corvane-os/latest.json");
}

TEST_F(CatalogNetwork, AcceptedCatalogIsKeptAnsweredAndLogged) {
  const std::string doc = catalog_doc();
  server.set("/c.json", Route{.body = doc});
  // Taken before the fetch, so that only records written from here on are counted.
  LogMark mark;
  EXPECT_EQ(fetch("/c.json"), expected_answer(doc));
  ASSERT_TRUE(h.state.catalog.has_value());
  EXPECT_EQ(h.state.catalog->models.size(), 3u);
  EXPECT_EQ(h.state.last_generated_at, "2026-05-01T00:00:00Z");
  auto lines = mark.lines("catalog");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].event, "catalog.done");
  // Comparing the whole vector fixes the number and order of the fields as well as their values;
  // the model count is logged as text.
  EXPECT_EQ(lines[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                 {"models", "3"}, {"generated_at", "2026-05-01T00:00:00Z"}}));
  // A plain GET of our own: no added headers.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers.count("range"), 0u);
}

TEST_F(CatalogNetwork, FailuresLeaveTheStateAndTheLogAlone) {
  const std::string big(app::kCatalogMaxBytes + 1, ' ');
  std::string bad_utf8 = catalog_doc();
  // Index 30 lies two characters into the timestamp, just after "20". 0xFF can start no UTF-8
  // character, hence the expected "1 bytes from index 30".
  bad_utf8.insert(30, "\xFF");
  // These are the first two bytes of a three-byte character. The error is reported where that
  // character starts, which is the length of the document before it.
  std::string cut_utf8 = catalog_doc() + "\xE2\x82";
  server.set("/404", Route{.status = 404});
  server.set("/500", Route{.status = 500});
  server.set("/204", Route{.status = 204});
  server.set("/big", Route{.body = catalog_of_size(app::kCatalogMaxBytes + 1)});
  server.set("/bad-utf8", Route{.body = bad_utf8});
  server.set("/cut-utf8", Route{.body = cut_utf8});
  // The route points at itself, so following it can end only by giving up.
  server.set("/loop", Route{.redirect_to = "/loop"});
  server.set("/not-json", Route{.body = "not json"});
  struct Case {
    std::string path;
    std::string code;
    // An empty part is found in any text, so those rows check the code and the presence of a
    // detail but leave its wording open.
    std::string detail_part;  // a part of the detail that must be there
  } cases[] = {
      {"/404", "RK-NET-OFFLINE", "404"},
      {"/500", "RK-NET-OFFLINE", "500"},
      {"/loop", "RK-NET-OFFLINE", ""},  // too many redirects: the request cannot be completed
      {"/204", "RK-CATALOG-BAD", ""},  // an empty body reaches validation
      {"/big", "RK-CATALOG-BAD", "catalog too large"},
      {"/bad-utf8", "RK-CATALOG-BAD", "invalid utf-8 sequence of 1 bytes from index 30"},
      {"/cut-utf8", "RK-CATALOG-BAD",
       "incomplete utf-8 byte sequence from index " + std::to_string(catalog_doc().size())},
      {"/not-json", "RK-CATALOG-BAD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LogMark mark;
    // Only the URL is given here, so the source's default limits apply.
    auto r = app::catalog_fetch(h.state, app::CatalogSource{server.url(c.path)});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    // The error carries `detail` and nothing else; the lookup on the next line would throw if it
    // were absent.
    EXPECT_EQ(r.error().params.size(), 1u);
    EXPECT_NE(r.error().params.at("detail").find(c.detail_part), std::string::npos) << r.error().params.at("detail");
    // All rows share one state, so something kept by one failure would still show in the rows
    // after it.
    expect_state_untouched();
    EXPECT_TRUE(mark.lines().empty());
  }
  // The exact texts where the system fixes them.
  EXPECT_EQ(fetch("/big"), error_json("RK-CATALOG-BAD", "catalog too large"));
  EXPECT_EQ(fetch("/bad-utf8"), error_json("RK-CATALOG-BAD", "invalid utf-8 sequence of 1 bytes from index 30"));
}

TEST_F(CatalogNetwork, OneMebibyteIsAcceptedOneByteMoreIsNot) {
  server.set("/exact", Route{.body = catalog_of_size(app::kCatalogMaxBytes)});
  // Without a stated length the size can't be refused from the headers; the excess has to be
  // noticed while reading.
  server.set("/over", Route{.body = catalog_of_size(app::kCatalogMaxBytes + 1), .omit_length = true});
  EXPECT_EQ(fetch("/over"), error_json("RK-CATALOG-BAD", "catalog too large"));
  EXPECT_EQ(fetch("/exact"), expected_answer(catalog_doc()));
}

TEST_F(CatalogNetwork, EndlessBodyIsCutAtTheLimit) {
  // 4 GiB of blanks without a stated length: the read stops past 1 MiB.
  Route endless;
  // The operand is widened first: 4 << 30 is 4,294,967,296, which does not fit a 32-bit int.
  endless.generated_size = std::uint64_t{4} << 30;
  // The blanks are produced in pieces as the server sends them, so the test needs no 4 GiB buffer.
  // The offset is ignored because every byte is the same.
  endless.generate = [](std::uint64_t, char* out, std::size_t n) { std::fill(out, out + n, ' '); };
  endless.omit_length = true;
  server.set("/endless", endless);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch("/endless"), error_json("RK-CATALOG-BAD", "catalog too large"));
  // The time is checked after the fetch has returned, so this catches a slow read; one that never
  // ended would hang the test instead.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  expect_state_untouched();
}

TEST_F(CatalogNetwork, SlowBodiesFailAsUnreadable) {
  // A body that goes silent: the read's limit ends it.
  server.set("/stall", Route{.body = catalog_doc(), .stall_after = 10});
  // The read limit of 1s is far below the body limit of 30s, so the silence after 10 bytes is what
  // ends this fetch.
  app::CatalogSource short_wait{"", 1s, 30s};
  std::string stalled = fetch("/stall", short_wait);
  EXPECT_NE(stalled.find("\"code\":\"RK-CATALOG-BAD\""), std::string::npos) << stalled;
  // A body still arriving when its whole limit is used up.
  server.set("/slow", Route{.body = catalog_doc()});
  // A limit of zero is used up before the body can be read. The error is the one for a bad
  // catalog, not the offline one, because the server did answer.
  EXPECT_EQ(fetch("/slow", 0ms), error_json("RK-CATALOG-BAD", "operation timed out: body not read within 0 s"));
  expect_state_untouched();
}

TEST_F(CatalogNetwork, RedirectIsFollowed) {
  server.set("/old", Route{.redirect_to = "/new"});
  server.set("/new", Route{.body = catalog_doc()});
  EXPECT_EQ(fetch("/old"), expected_answer(catalog_doc()));
}

TEST_F(CatalogNetwork, NoServerIsOffline) {
  // Gives a URL on a port where nothing listens, so the connection itself fails and no status or
  // body exists.
  ClosedPort closed;
  auto r = app::catalog_fetch(h.state, app::CatalogSource{closed.url("/c.json")});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "RK-NET-OFFLINE");
}

TEST_F(CatalogNetwork, OlderCatalogAfterANewerOneIsStale) {
  // The mark moves with every accepted catalog: after days 1 and 3, day 2 is older.
  server.set("/day1", Route{.body = catalog_doc("2026-05-01T00:00:00Z", 1)});
  // Each day has a different number of models, so keeping the wrong catalog would show in the
  // comparison and not only in the date.
  server.set("/day2", Route{.body = catalog_doc("2026-05-02T00:00:00Z", 2)});
  server.set("/day3", Route{.body = catalog_doc("2026-05-03T00:00:00Z", 3)});
  ASSERT_EQ(fetch("/day1"), expected_answer(catalog_doc("2026-05-01T00:00:00Z", 1)));
  // If the mark had stayed at day 1, day 2 would count as newer and be accepted; accepting day 3
  // first is what tells the two behaviours apart.
  ASSERT_EQ(fetch("/day3"), expected_answer(catalog_doc("2026-05-03T00:00:00Z", 3)));
  // A copy, so the later comparison covers the whole catalog as it was before the refusal.
  const auto kept = h.state.catalog;
  LogMark mark;
  EXPECT_EQ(fetch("/day2"), CoreError::make("RK-CATALOG-STALE")
                                .with_param("got", "2026-05-02T00:00:00Z")
                                .with_param("last", "2026-05-03T00:00:00Z")
                                .to_json());
  EXPECT_EQ(h.state.catalog, kept);
  EXPECT_EQ(h.state.last_generated_at, "2026-05-03T00:00:00Z");
  EXPECT_TRUE(mark.lines().empty());
  // The same generated_at again is accepted.
  EXPECT_EQ(fetch("/day3"), expected_answer(catalog_doc("2026-05-03T00:00:00Z", 3)));
}

#ifndef _WIN32
TEST_F(CatalogNetwork, FileVariableThatIsNotUnicodeCountsAsAbsent) {
  server.set("/c.json", Route{.body = catalog_doc()});
  // Overrides the fixture's unset variable until the end of the test. The answer must come from
  // the server, not from an attempt to open this path.
  ScopedEnv odd("VARNEL_CATALOG_JSON", std::string("/tmp/\xFF.json"));
  EXPECT_EQ(fetch("/c.json"), expected_answer(catalog_doc()));
}
#endif

// The file branch, through the row.
class CatalogFile : public ::testing::Test {
 protected:
  CatalogFile() { test_log_path(); }
  // Binary mode keeps the byte count exact on every platform, which the limit tests rely on. The
  // stream is a temporary, closed at the end of its statement, so the content is on file before
  // the path is returned.
  std::filesystem::path write(const std::string& name, const std::string& content) {
    auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // The variable is set just for this call. The command takes no arguments, so the environment is
  // the only way to hand it the file.
  std::string fetch_file(const std::filesystem::path& p) {
    ScopedEnv env("VARNEL_CATALOG_JSON", os::path_to_utf8(p));
    return h.call("catalog_fetch");
  }
  TempDir dir{"varnel-catalog-file"};
  CommandHarness h;
};

TEST_F(CatalogFile, ReadsTheNamedFile) {
  LogMark mark;
  EXPECT_EQ(fetch_file(write("c.json", catalog_doc())), expected_answer(catalog_doc()));
  EXPECT_EQ(mark.events("catalog"), std::vector<std::string>{"catalog.done"});
  EXPECT_TRUE(h.state.catalog.has_value());
}

TEST_F(CatalogFile, RefusalsTable) {
  std::string not_utf8 = catalog_doc();
  // 0xC3 announces a two-byte character, but "(" is no continuation byte. Index 20 falls inside
  // the key generated_at.
  not_utf8.insert(20, "\xC3(");
  // Larger than the limit: a bad byte within the limit is found while reading; one far past it
  // is never read, the file is only too large.
  std::string large_bad_early = catalog_doc() + "\xFF";
  large_bad_early.resize(app::kCatalogMaxBytes + 200'000, ' ');
  std::string large_bad_late = catalog_of_size(app::kCatalogMaxBytes + 200'000) + "\xFF";
  const auto missing = dir.path() / "missing.json";
  // The expected text comes from a real failed open, so it matches the system's own wording on
  // each platform.
  const std::string missing_text = os::File::open(missing, os::OpenMode::read).error().text();
  // The last row puts a two-byte character right after the limit. Reading one byte beyond the
  // limit would end on its first half, and that half must count as excess size, not as broken
  // UTF-8.
  struct Case {
    std::string name;
    std::filesystem::path path;
    std::string answer;
  } cases[] = {
      {"missing", missing, error_json("RK-CATALOG-BAD", missing_text)},
#ifdef _WIN32
      {"device", "NUL", error_json("RK-CATALOG-BAD", "not a regular file")},
#else
      {"device", "/dev/null", error_json("RK-CATALOG-BAD", "not a regular file")},
#endif
      {"not utf-8", write("bad.json", not_utf8), error_json("RK-CATALOG-BAD", "stream did not contain valid UTF-8")},
      {"cut utf-8", write("cut.json", catalog_doc() + "\xF0\x9F"),
       error_json("RK-CATALOG-BAD", "stream did not contain valid UTF-8")},
      {"too large", write("big.json", catalog_of_size(app::kCatalogMaxBytes + 1)),
       error_json("RK-CATALOG-BAD", "catalog too large")},
      {"too large, bad byte within the limit", write("bigbad.json", large_bad_early),
       error_json("RK-CATALOG-BAD", "stream did not contain valid UTF-8")},
      {"too large, bad byte past the limit", write("biglate.json", large_bad_late),
       error_json("RK-CATALOG-BAD", "catalog too large")},
      {"too large, cut character at the limit", write("bigcut.json", catalog_of_size(app::kCatalogMaxBytes) + "\xC3\xA9"),
       error_json("RK-CATALOG-BAD", "catalog too large")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fetch_file(c.path), c.answer);
    EXPECT_EQ(h.state.catalog, std::nullopt);
  }
}

TEST_F(CatalogFile, ExactlyTheLimitAndCharactersAcrossReadPiecesAreAccepted) {
  EXPECT_EQ(fetch_file(write("exact.json", catalog_of_size(app::kCatalogMaxBytes))), expected_answer(catalog_doc()));
  // A two-byte character that starts on the last byte of the first 64 KiB piece.
  std::string pad(65536 - 9, 'a');
  // The opening {"pad":" is 8 characters and the padding 65,527, so 0xC3 lands at index 65,535 and
  // 0xA9 at 65,536, the start of the next piece. `substr(1)` drops the catalog's own opening brace
  // so that its keys follow the pad.
  std::string doc = "{\"pad\":\"" + pad + "\xC3\xA9\"," + catalog_doc().substr(1);
  // Guards the arithmetic above: if the character moved off the boundary, the test would still
  // pass without testing it.
  ASSERT_EQ(doc.substr(65535, 2), "\xC3\xA9");
  EXPECT_EQ(fetch_file(write("split.json", doc)), expected_answer(catalog_doc()));
}

#ifndef _WIN32
// (Wine reads a variable set to the empty text as absent.)
TEST_F(CatalogFile, EmptyNameIsAMissingFileNotTheNetwork) {
  // Set but empty still counts as naming a file, so the expected error is the one from opening an
  // empty path.
  ScopedEnv env("VARNEL_CATALOG_JSON", std::string());
  std::string answer = h.call("catalog_fetch");
  EXPECT_EQ(answer, error_json("RK-CATALOG-BAD", os::File::open("", os::OpenMode::read).error().text()));
}
#endif

}  // namespace
}  // namespace varnel::testing
