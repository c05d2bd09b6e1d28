/*
 * Runs download_resumable against a local HTTP server and checks the outcome from four sides: the
 * returned Status, the files left beside the destination, the Range header the server saw, and the
 * progress calls and log lines. The fixture holds the folder, the server and the recorded calls. A
 * test usually prepares a route and perhaps a part file with its state file, then calls run() and
 * reads the traces. Since a checkpoint is tied to its URL and digest, a test that expects a resume
 * must use the same route path before and after.
 */
#include "download/download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "digest/sha256.hpp"
#include "download/part_state.hpp"
#include "os/file.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace fs = std::filesystem;
using namespace varnel;
using namespace std::chrono_literals;
using varnel::testing::ClosedPort;
using varnel::testing::HttpTestServer;
using varnel::testing::LogMark;
using varnel::testing::Route;
using varnel::testing::write_bytes;
using Fields = std::vector<std::pair<std::string, std::string>>;

namespace {

// The low byte of i * 131 repeats every 256 bytes, so the xor with i >> 9 shifts the pattern from
// one 512-byte block to the next: byte 0 is 0, byte 512 is 1. A piece written at a slightly wrong
// offset therefore changes the content and the digest.
const std::string kBody = [] {
  std::string s(300000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return s;
}();
// Must stay below kBody: globals of one source file are initialised in the order of their
// definitions, and this one reads the finished body.
const std::string kSha = sha256_hex(kBody);
const std::string kSize = std::to_string(kBody.size());

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF, which a plain char can hold.
std::string upper(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// GoogleTest builds a new fixture object for each test, so a checkpoint, a route or a recorded
// call never carries over from one test to another. Within a test they do carry over, and several
// tests rely on that.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    dest_ = dir_ / "os.zip";
    server_.set("/os.zip", Route{.body = kBody});
  }
  // Stops the server while the whole fixture is still alive, before any member is destroyed.
  void TearDown() override {
    server_.stop();
  }

  // Clears calls_ first, so the recorded progress belongs to the latest run only. The default size
  // and digest fit kBody; a test passes others to provoke a mismatch. Tests that call
  // download_resumable directly bypass this recording and leave calls_ as it was.
  Status run(const std::string& path = "/os.zip", std::uint64_t size = 300000, const std::string& sha = kSha,
             std::chrono::milliseconds stall = 1000ms) {
    calls_.clear();
    return download_resumable(server_.url(path), dest_, size, sha,
                              [this](std::uint64_t done, std::uint64_t total) { calls_.emplace_back(done, total); },
                              2000ms, stall);
  }

  // A checkpoint of the body's first n bytes, as an interrupted download leaves it.
  void checkpoint(std::size_t n, const std::string& path = "/os.zip") {
    // Both files are written from the same n bytes, and the state names the URL of path, so run()
    // has to be given the same path for the checkpoint to be accepted.
    write_bytes(part_path(dest_), kBody.substr(0, n));
    write_bytes(state_path(dest_),
                part_state_json({server_.url(path), kSha, n, sha256_hex(std::string_view(kBody).substr(0, n))}));
  }

  // The marker text keeps a missing file apart from an empty one, which reads as "".
  std::string read(const fs::path& p) { return os::read_file(p).value_or("<missing>"); }
  bool exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
  }
  std::optional<std::string> range_of_last_request() {
    auto r = server_.requests();
    if (r.empty()) return "<none>";
    auto it = r.back().headers.find("range");
    if (it == r.back().headers.end()) return std::nullopt;
    return it->second;
  }
  // Suits only runs that expect 300000 bytes, since the last progress call must report that figure
  // as both done and total. The ASSERT on calls_ guards back(), which is undefined on an empty
  // vector; it leaves only this helper, and the calling test goes on.
  void expect_done(const char* what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(read(dest_) == kBody);
    EXPECT_FALSE(exists(part_path(dest_)));
    EXPECT_FALSE(exists(state_path(dest_)));
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_.back(), std::make_pair(std::uint64_t{300000}, std::uint64_t{300000}));
  }

  // Declared first and so destroyed last, after the server and the paths that refer to this
  // folder.
  varnel::testing::TempDir tmp_{"varnel-dl"};
  fs::path dir_;
  fs::path dest_;
  HttpTestServer server_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls_;
};

}  // namespace

TEST_F(Download, FreshDownloadLogsAndLeavesOnlyTheFile) {
  write_bytes(part_path(dest_), "stale part without a checkpoint");
  write_bytes(dest_, "an older file is replaced");
  LogMark mark;
  Status r = run();
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  expect_done("fresh");
  // A part file alone is no ground for resuming: with no state file beside it, the whole body is
  // requested.
  EXPECT_EQ(range_of_last_request(), std::nullopt);
  auto lines = mark.lines("download");
  // Exactly three lines also shows that a short download writes no progress line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].event, "download.start");
  EXPECT_EQ(lines[0].fields, (Fields{{"url", server_.url("/os.zip")}, {"dest", "os.zip"}, {"expected_bytes", kSize}}));
  EXPECT_EQ(lines[1].event, "download.response");
  EXPECT_EQ(lines[1].fields, (Fields{{"status", "200"}, {"content_length", kSize}, {"resume_from", "0"}}));
  EXPECT_EQ(lines[2].event, "download.done");
  ASSERT_EQ(lines[2].fields.size(), 3u);
  EXPECT_EQ(lines[2].fields[0], (std::pair<std::string, std::string>{"dest", "os.zip"}));
  EXPECT_EQ(lines[2].fields[1], (std::pair<std::string, std::string>{"bytes", kSize}));
  // Only the name is compared, because the elapsed time differs from run to run.
  EXPECT_EQ(lines[2].fields[2].first, "elapsed_ms");
  // Every piece (at most 64 KiB) is counted once, in order.
  EXPECT_LE(calls_.front().first, 65536u);
  // Strictly rising counts with steps of at most 65536 mean that no piece is reported twice or
  // skipped; 300000 bytes need at least five calls.
  for (std::size_t i = 1; i < calls_.size(); ++i) {
    EXPECT_GT(calls_[i].first, calls_[i - 1].first);
    EXPECT_LE(calls_[i].first - calls_[i - 1].first, 65536u);
  }
}

TEST_F(Download, ResumesFromAnAcceptedCheckpoint) {
  checkpoint(200000);
  LogMark mark;
  Status r = run();
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  expect_done("resume");
  EXPECT_EQ(range_of_last_request(), "bytes=200000-");
  // Progress counts from the start of the file, so the first call already includes the 200000
  // bytes kept from before.
  EXPECT_GT(calls_.front().first, 200000u);
  auto lines = mark.lines("download");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1].event, "download.resume");
  EXPECT_EQ(lines[1].fields, (Fields{{"from_bytes", "200000"}}));
  // The content length is that of the remainder, 300000 - 200000 = 100000, while the expected size
  // of the file stays 300000.
  EXPECT_EQ(lines[2].fields, (Fields{{"status", "206"}, {"content_length", "100000"}, {"resume_from", "200000"}}));
}

TEST_F(Download, ServerAnswersThatIgnoreOrInventRanges) {
  // This route answers a range request with 200 and the whole body. The 200000 bytes already on
  // disk must then be replaced, not appended to, or the file would come out at 500000 bytes.
  server_.set("/norange", Route{.body = kBody, .honour_range = false});
  checkpoint(200000, "/norange");
  LogMark mark;
  Status r = run("/norange");
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  expect_done("200 to a range request");
  EXPECT_EQ(range_of_last_request(), "bytes=200000-");
  EXPECT_LE(calls_.front().first, 65536u);  // counting starts again from zero
  // resume_from logs the offset that was asked for, so it stays 200000 although the 200 answer
  // made the download start over.
  EXPECT_EQ(mark.lines("download")[2].fields,
            (Fields{{"status", "200"}, {"content_length", kSize}, {"resume_from", "200000"}}));

  server_.set("/partial", Route{.body = kBody, .partial_without_range = true});
  // Without this, the file from the first half would still be there and could satisfy the content
  // check below.
  fs::remove(dest_);
  Status p = run("/partial");
  ASSERT_TRUE(p.has_value()) << p.error().debug();
  expect_done("206 without a range");
  EXPECT_EQ(range_of_last_request(), std::nullopt);
}

TEST_F(Download, StatusOtherThan200Or206) {
  // 404: the checkpoint stays for a later attempt.
  server_.set("/gone", Route{.status = 404});
  checkpoint(1000, "/gone");
  Status missing = run("/gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), CoreError::make("RK-DL-IO").with_param("status", "404"));
  EXPECT_TRUE(exists(part_path(dest_)));
  EXPECT_TRUE(exists(state_path(dest_)));
}

TEST_F(Download, RangeRefusedFinishesACompletePartFileWithoutAnotherRequest) {
  // The checkpoint already covers the whole image: 416 to its range, and the part file is moved
  // into place, cut to the checkpoint when pieces past it were written.
  for (const std::string extra : {"", "past the checkpoint"}) {
    SCOPED_TRACE(extra);
    checkpoint(300000);
    // Overwrites only the part file; the state still says 300000. In the second round the part
    // file is 19 bytes longer, yet the range must start at 300000 and the extra bytes must be gone
    // from the result.
    write_bytes(part_path(dest_), kBody + extra);
    // The server keeps its requests across rounds, so the count of one below needs an empty list.
    server_.clear_requests();
    LogMark mark;
    Status done = run();
    ASSERT_TRUE(done.has_value()) << done.error().debug();
    // This also requires a progress call for 300000 of 300000, although no body byte was received
    // in this run.
    expect_done("416 to a complete part file");
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(range_of_last_request(), "bytes=300000-");
    auto lines = mark.lines("download");
    EXPECT_EQ(lines.back().event, "download.done");
    EXPECT_EQ(lines[lines.size() - 2].fields,
              (Fields{{"status", "416"}, {"content_length", "0"}, {"resume_from", "300000"}}));
  }
}

TEST_F(Download, RangeRefusedDropsAPartialOrWrongPartFile) {
  // In each case the digest in the state file is taken from the part file itself, so the
  // checkpoint is accepted and a range is sent. Only after the 416 do the size and the digest of
  // the whole image decide. The 300004 bytes of the last case, for example, ask for bytes=300004-,
  // beyond the end of the body.
  struct Case {
    const char* name;
    std::string part;   // the part file, with a checkpoint that matches it
    std::string route;  // where the server answers the range with 416
  } cases[] = {
      {"partial", kBody.substr(0, 1000), "/refuses"},
      {"whole size, other bytes", std::string(300000, 'x'), "/os.zip"},
      {"longer than the image", kBody + "tail", "/os.zip"},
  };
  // A range from 1000 would normally be answered with 206, so the partial case needs a route that
  // refuses outright.
  server_.set("/refuses", Route{.body = kBody, .status = 416});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(part_path(dest_), c.part);
    write_bytes(state_path(dest_), part_state_json({server_.url(c.route), kSha, c.part.size(), sha256_hex(c.part)}));
    Status refused = run(c.route);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), CoreError::make("RK-DL-IO").with_param("status", "416"));
    EXPECT_EQ(range_of_last_request(), "bytes=" + std::to_string(c.part.size()) + "-");
    EXPECT_FALSE(exists(dest_));
    EXPECT_FALSE(exists(part_path(dest_)));
    EXPECT_FALSE(exists(state_path(dest_)));
  }
  // Nothing is left to resume from: the next call asks for the whole file.
  Status again = run();
  ASSERT_TRUE(again.has_value()) << again.error().debug();
  expect_done("after 416");
  EXPECT_EQ(range_of_last_request(), std::nullopt);
}

TEST_F(Download, StallKeepsTheCheckpointAndTheNextCallResumes) {
  // The server sends 100000 bytes and then goes silent, so the 1000 ms stall limit of run() ends
  // the call; that limit is the "1" in stalled_secs.
  server_.set("/stall", Route{.body = kBody, .stall_after = 100000});
  LogMark mark;
  Status r = run("/stall");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            CoreError::make("RK-DL-STALL").with_param("downloaded", "100000").with_param("stalled_secs", "1"));
  // The part file and the checkpoint agree on every byte received before the stall, so nothing has
  // to be fetched twice.
  EXPECT_EQ(read(part_path(dest_)).size(), 100000u);
  auto st = parse_part_state(read(state_path(dest_)));
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->downloaded, 100000u);
  EXPECT_EQ(mark.events("download").back(), "download.fail");

  // The same path now serves the full body. A new path would change the URL, and the checkpoint
  // would be rejected.
  server_.set("/stall", Route{.body = kBody});
  Status again = run("/stall");
  ASSERT_TRUE(again.has_value()) << again.error().debug();
  expect_done("resumed after stall");
  EXPECT_EQ(range_of_last_request(), "bytes=100000-");
}

TEST_F(Download, EndChecksDecideTheFilesFate) {
  // Longer than expected: the files stay.
  Status longer = run("/os.zip", 299999);
  ASSERT_FALSE(longer.has_value());
  EXPECT_EQ(longer.error(), CoreError::detail("RK-DL-IO", "size mismatch: got 300000, want 299999"));
  EXPECT_TRUE(exists(part_path(dest_)));
  EXPECT_TRUE(exists(state_path(dest_)));
  EXPECT_FALSE(exists(dest_));

  // Upper-case digest never matches: the whole file comes, then both files go.
  fs::remove(part_path(dest_));
  // The digest is compared letter by letter, so the right value in capitals counts as a mismatch.
  // The error repeats the expected text as given and shows the computed one in lower case.
  Status hash = run("/os.zip", 300000, upper(kSha));
  ASSERT_FALSE(hash.has_value());
  EXPECT_EQ(hash.error(), CoreError::make("RK-DL-HASH").with_param("expected", upper(kSha)).with_param("got", kSha));
  // Shows that the transfer ran to its end and the digest was judged afterwards.
  EXPECT_EQ(calls_.back().first, 300000u);
  EXPECT_FALSE(exists(part_path(dest_)));
  EXPECT_FALSE(exists(state_path(dest_)));
  EXPECT_FALSE(exists(dest_));

  // A connection cut short: a read failure or a short body, the checkpoint kept for resuming.
  server_.set("/cut", Route{.body = kBody, .cut_after = 150000});
  Status cut = run("/cut");
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().code, "RK-DL-IO");
  server_.set("/cut", Route{.body = kBody});
  Status resumed = run("/cut");
  ASSERT_TRUE(resumed.has_value()) << resumed.error().debug();
  expect_done("after cut");
  // Only the presence of a range is checked, because how much of the 150000 bytes was stored
  // before the cut is not fixed.
  EXPECT_TRUE(range_of_last_request().has_value());
}

TEST_F(Download, UnknownSizeAndEmptyBody) {
  server_.set("/empty", Route{.body = ""});
  // An expected size of 0 and a null progress callback are both accepted, and a body of no bytes
  // still yields a file.
  Status r = download_resumable(server_.url("/empty"), dest_, 0, sha256_hex(""), nullptr, 2000ms, 1000ms);
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  EXPECT_EQ(read(dest_), "");
  LogMark mark;
  // With an expected size of 0, the 300000 bytes that arrive are no size mismatch; the digest
  // alone decides.
  Status any = run("/os.zip", 0);
  ASSERT_TRUE(any.has_value());
  // The total handed to the callback is the size passed in, so progress code must cope with a
  // total of 0. The done line below carries that same 0.
  EXPECT_EQ(calls_.back(), std::make_pair(std::uint64_t{300000}, std::uint64_t{0}));
  EXPECT_EQ(mark.lines("download").back().fields[1], (std::pair<std::string, std::string>{"bytes", "0"}));
}

TEST_F(Download, RejectedCheckpointsStartFromZero) {
  const std::string url = server_.url("/os.zip");
  const std::string prefix = sha256_hex(std::string_view(kBody).substr(0, 1000));
  // Builds the JSON by hand, with the number as text, so that the cases can hold malformed states
  // that part_state_json would not produce.
  auto state = [&](std::string u, std::string sha, std::string n, std::string pre) {
    return R"({"url":")" + u + R"(","sha256":")" + sha + R"(","downloaded":)" + n + R"(,"prefix_sha256":")" + pre + "\"}";
  };
  struct Case {
    const char* what;
    std::string part;
    std::string state;
  };
  // Each case spoils one thing and leaves the rest valid, so a resume would point at the one check
  // that failed to reject it.
  const Case cases[] = {
      {"text after the value", kBody.substr(0, 1000), state(url, kSha, "1000", prefix) + " x"},
      {"missing key", kBody.substr(0, 1000), R"({"url":")" + url + R"(","sha256":")" + kSha + R"(","downloaded":1000})"},
      {"repeated key", kBody.substr(0, 1000),
       R"({"url":")" + url + R"(","url":")" + url + R"(","sha256":")" + kSha + R"(","downloaded":1000,"prefix_sha256":")" + prefix + "\"}"},
      {"nothing downloaded", "", state(url, kSha, "0", sha256_hex(""))},
      {"other url", kBody.substr(0, 1000), state(url + "?v=2", kSha, "1000", prefix)},
      {"digest in other letter case", kBody.substr(0, 1000), state(url, upper(kSha), "1000", prefix)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(part_path(dest_), c.part);
    write_bytes(state_path(dest_), c.state);
    LogMark mark;
    Status r = run();
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    expect_done(c.what);
    EXPECT_EQ(range_of_last_request(), std::nullopt);
    EXPECT_LE(calls_.front().first, 65536u);
    // The list has no download.resume: a rejected checkpoint is passed over without an event or an
    // error.
    EXPECT_EQ(mark.events("download"), (std::vector<std::string>{"download.start", "download.response", "download.done"}));
  }
  // An unknown key does not spoil a checkpoint.
  write_bytes(part_path(dest_), kBody.substr(0, 1000));
  // substr(1) drops the opening brace so that the extra key can be put in front. Its value is
  // nested, so the parser has to skip an object and an array to reach the known keys.
  write_bytes(state_path(dest_), R"({"note":{"a":[1]},)" + state(url, kSha, "1000", prefix).substr(1));
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(range_of_last_request(), "bytes=1000-");
}

TEST_F(Download, PartFileAgainstItsCheckpoint) {
  // The checkpoint covers the first 200,000 bytes; the part file beside it differs.
  constexpr std::size_t kCovered = 200000;
  const std::string covered = kBody.substr(0, kCovered);
  // The flipped bit at offset 1000 lies within the 200000 covered bytes, so the prefix digest no
  // longer matches. The one below, at offset 200010, lies past them and is cut off before the
  // download goes on.
  std::string changed_inside = covered;
  changed_inside[1000] ^= 1;
  std::string changed_past = kBody.substr(0, kCovered + 65536);
  changed_past[kCovered + 10] ^= 1;
  struct Case {
    const char* what;
    std::string part;
    bool resumes;
  };
  // The rule behind the cases: a part file resumes when it is at least as long as the checkpoint
  // and its first 200000 bytes have the recorded digest. One byte short, at 199999, is enough to
  // start from zero.
  const Case cases[] = {
      {"equal", covered, true},
      // Bytes that are not the body's: the result is right only when they are cut off.
      {"one piece longer", covered + std::string(65536, 'x'), true},
      {"one byte longer", kBody.substr(0, kCovered + 1), true},
      {"longer than the whole body", covered + std::string(kBody.size(), 'x'), true},
      {"one byte shorter", kBody.substr(0, kCovered - 1), false},
      {"a byte changed inside the checkpoint", changed_inside, false},
      {"a byte changed past the checkpoint", changed_past, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(part_path(dest_), c.part);
    // The state is the same in every round; only the part file beside it varies.
    write_bytes(state_path(dest_), part_state_json({server_.url("/os.zip"), kSha, kCovered, sha256_hex(covered)}));
    LogMark mark;
    Status r = run();
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    expect_done(c.what);
    auto events = mark.events("download");
    if (c.resumes) {
      EXPECT_EQ(range_of_last_request(), "bytes=200000-");
      EXPECT_GT(calls_.front().first, kCovered);
      EXPECT_EQ(events, (std::vector<std::string>{"download.start", "download.resume", "download.response",
                                                  "download.done"}));
    } else {
      EXPECT_EQ(range_of_last_request(), std::nullopt);
      EXPECT_LE(calls_.front().first, 65536u);
      EXPECT_EQ(events, (std::vector<std::string>{"download.start", "download.response", "download.done"}));
    }
    // Removes the result so that the next round cannot pass on this round's file.
    fs::remove(dest_);
  }
}

TEST_F(Download, FileAndNetworkFailures) {
  // No such folder: the part file cannot be opened once the answer is in.
  LogMark mark;
  Status r = download_resumable(server_.url("/os.zip"), dir_ / "missing" / "os.zip", 300000, kSha, nullptr, 2000ms, 1000ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "RK-DL-IO");
  EXPECT_TRUE(r.error().params.contains("detail"));
  EXPECT_EQ(mark.events("download"), (std::vector<std::string>{"download.start", "download.response", "download.fail"}));

  // A state file that cannot be written does not stop the download.
  fs::create_directories(state_path(dest_));
  ASSERT_TRUE(run().has_value());
  EXPECT_TRUE(read(dest_) == kBody);
  fs::remove_all(state_path(dest_));

  // Here no connection can be made at all, which gets a code of its own, unlike a transfer that
  // breaks off.
  ClosedPort closed;
  Status offline = download_resumable(closed.url("/os.zip"), dest_, 300000, kSha, nullptr, 2000ms, 1000ms);
  ASSERT_FALSE(offline.has_value());
  EXPECT_EQ(offline.error().code, "RK-NET-OFFLINE");

  // When the client factory fails, its text becomes the detail of the error, and no request is
  // made.
  Status no_client = download_resumable(
      server_.url("/os.zip"), dest_, 300000, kSha, nullptr, 2000ms, 1000ms,
      {.clients = [](const http::ClientOptions&) -> std::expected<std::unique_ptr<http::Client>, std::string> {
         return std::unexpected(std::string("no TLS backend"));
       }});
  ASSERT_FALSE(no_client.has_value());
  EXPECT_EQ(no_client.error(), CoreError::detail("RK-NET-OFFLINE", "no TLS backend"));
}

TEST_F(Download, SecondDownloadToTheSameDestinationIsRefused) {
  server_.set("/stall", Route{.body = kBody, .stall_after = 100000});
  // std::launch::async forces a thread of its own; a deferred task would not start before get().
  // The future's destructor waits for the task, so an ASSERT that leaves the test early does not
  // leave the thread using the fixture.
  auto first = std::async(std::launch::async, [&] {
    return download_resumable(server_.url("/stall"), dest_, 300000, kSha, nullptr, 2000ms, 1500ms);
  });
  // Wait until the first one is receiving.
  for (int i = 0; i < 200 && !exists(state_path(dest_)); ++i) std::this_thread::sleep_for(10ms);
  // The URL differs from the first one, so it is the shared destination that causes the refusal.
  Status second = download_resumable(server_.url("/os.zip"), dest_, 300000, kSha, nullptr, 2000ms, 1000ms);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), CoreError::detail("RK-DL-IO", "a download to os.zip is already running"));
  // get() waits for the first download to end, which the run below depends on.
  EXPECT_EQ(first.get().error().code, "RK-DL-STALL");
  // Once the first has ended, the destination is free again.
  ASSERT_TRUE(run().has_value());
}

TEST_F(Download, ProgressLinesNeedFiveSecondsAndMoreThan16MiB) {
  constexpr std::uint64_t kBig = 33ull << 20;
  Route big;
  big.generated_size = kBig;
  // The server and the digest computation below use this same function, so both see the same 33
  // MiB.
  big.generate = [](std::uint64_t off, char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((off + i) * 7 >> 3);
  };
  server_.set("/big", big);
  std::string body(kBig, '\0');
  big.generate(0, body.data(), body.size());
  const std::string sha = sha256_hex(body);
  body.clear();

  // At 0s only the byte condition can be met. At 1s for each piece of at most 64 KiB, 16 MiB take
  // at least 256 fake seconds, so the five seconds have long passed and the byte count decides
  // where the lines fall.
  for (auto step : {0s, 1s}) {
    SCOPED_TRACE(step.count());
    // The clock moves on by `step` at every piece.
    auto fake = std::make_shared<std::chrono::steady_clock::time_point>();
    DownloadEnvironment env;
    env.now = [fake] { return *fake; };
    LogMark mark;
    Status r = download_resumable(server_.url("/big"), dest_, kBig, sha,
                                  [fake, step](std::uint64_t, std::uint64_t) { *fake += step; }, 2000ms, 5000ms, env);
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    std::vector<std::uint64_t> logged;
    for (const auto& line : mark.lines("download")) {
      if (line.event != "download.progress") continue;
      ASSERT_EQ(line.fields.size(), 2u);
      EXPECT_EQ(line.fields[0].first, "downloaded");
      EXPECT_EQ(line.fields[1], (std::pair<std::string, std::string>{"total", std::to_string(kBig)}));
      logged.push_back(std::stoull(line.fields[0].second));
    }
    if (step == 0s) {
      EXPECT_TRUE(logged.empty());  // 33 MiB, but no time has passed
      continue;
    }
    // Lines at the first piece past 16 MiB + 1 byte each time: two in 33 MiB.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_GT(logged[0], 16'777'215u);
    // A line can come only when a piece has been counted, so it may be late by up to one piece of
    // 65536 bytes. Two such steps reach at most 33685502 of the 34603008 bytes, and the rest is
    // too short for a third line.
    EXPECT_LE(logged[0], 16'777'215u + 65'536u);
    EXPECT_GT(logged[1] - logged[0], 16'777'215u);
    EXPECT_LE(logged[1] - logged[0], 16'777'215u + 65'536u);
    fs::remove(dest_);
  }
}

// This name goes into the log's dest field, so the folders above the file stay out of it.
TEST(DownloadLogName, LastComponentOnly) {
  EXPECT_EQ(download_log_name(fs::path("cache") / "os.zip"), "os.zip");
  EXPECT_EQ(download_log_name(fs::path("os.zip")), "os.zip");
  EXPECT_EQ(download_log_name(fs::path("")), "");
  // A path ending in ".." names no file and gives an empty name, the same as an empty path.
  EXPECT_EQ(download_log_name(fs::path("cache") / ".."), "");
}
