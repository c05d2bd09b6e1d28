/*
 * Runs run_write_pipeline against a scripted helper on the other end of an in-process channel and
 * checks the result, the order of operations and what the helper received. WriteRun packs an image
 * into a zip, runs the pipeline on its own thread through RecordingTransport and keeps both sides'
 * records. A full run goes through handshake, data with progress polls, segment verification and
 * file injection, and the tests break it at different stages. The stage decides whether "cancel"
 * is sent. The last tests call compare_segments and compare_injected directly.
 */
#include "pipeline/write_pipeline.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/helper_client/memory_stream.hpp"
#include "core/launch/temp_dir.hpp"
#include "core/pipeline/fake_helper.hpp"
#include "digest/sha256.hpp"
#include "helper_client/helper_link.hpp"
#include "pipeline/segment_hasher.hpp"
#include "support/pattern_bytes.hpp"
#include "support/zip_builder.hpp"

namespace varnel {
namespace {

using namespace std::chrono_literals;
using Inject = test::FakeHelperScript::Inject;

const std::string kToken = std::string(64, 'a');

// The link, with each operation the pipeline calls written down.
class RecordingTransport final : public HelperTransport {
 public:
  explicit RecordingTransport(HelperTransport& inner) : inner_(inner) {}
  // No lock guards this list, so read it only once run_write_pipeline has returned, as go does
  // after fut.get().
  std::vector<std::string> calls;
  Status handshake(std::string_view token) override {
    note("handshake");
    return inner_.handshake(token);
  }
  Status write_data(std::span<const std::byte> bytes, const ProgressCallback& cb) override {
    note("write_data");
    return inner_.write_data(bytes, cb);
  }
  Result<std::vector<std::string>> verify_segments(const LocalSegments& local, const ProgressCallback& cb) override {
    note("verify_segments");
    return inner_.verify_segments(local, cb);
  }
  Result<std::vector<InjectHashMsg>> inject_files(const std::vector<InjectFileMsg>& files) override {
    note("inject_files");
    return inner_.inject_files(files);
  }
  Status send_cancel() override {
    note("send_cancel");
    return inner_.send_cancel();
  }
  bool cancelled() const { return std::find(calls.begin(), calls.end(), "send_cancel") != calls.end(); }

 private:
  // Only neighbouring repeats are merged: write_data, write_data, send_cancel is kept as two
  // entries, but a write_data after some other operation would be listed again. Tests can
  // therefore compare the exact order without knowing how many data calls were made.
  void note(const std::string& c) {
    if (calls.empty() || calls.back() != c) calls.push_back(c);  // repeated data calls count once
  }
  HelperTransport& inner_;
};

std::string image_bytes(std::size_t n) { return testing_support::pattern_bytes(n, 12345); }

const std::vector<InjectFileMsg> kFiles = {{"network.json", "{\"ssid\":\"x\"}"}, {"api_base.txt", "https://a/\n"}};

// One pipeline run, from archive to outcome. A test builds it, changes script, files, expected or
// the archive where needed, calls go, then reads the fields that go filled in. go adds to written,
// verified and inject_steps without clearing them, so a second run needs a new WriteRun.
struct WriteRun {
  test::TempDir tmp;
  std::string image;
  std::filesystem::path archive;
  test::FakeHelperScript script;
  std::string expected;  // H
  std::vector<InjectFileMsg> files = kFiles;
  std::vector<std::uint64_t> written, verified;
  int inject_steps = 0;
  std::vector<std::string> calls;
  test::FakeHelperRecord record;

  // With stored set, the entry is not compressed and the image bytes stand unchanged in the
  // archive, which lets a test damage a chosen byte of the image.
  explicit WriteRun(std::size_t size, bool stored = false) : image(image_bytes(size)) {
    archive = tmp.path() / "image.zip";
    testing::write_bytes(archive, testing::build_zip({{"os.img", image, !stored}}).bytes);
    expected = sha256_hex(image);
    // The helper knows only the hash while the pipeline is given the token itself, so changing
    // this one field is enough to have the token refused.
    script.token_hash = sha256_hex(kToken);
    script.expect_bytes = size;
  }

  // Runs the pipeline on a second thread and returns its result. The optional during callback runs
  // on the calling thread meanwhile, with access to the helper and the pending result. It must
  // leave the helper able to finish or fail, because fut.get() has no time limit.
  Result<WriteOutcome> go(std::function<void(test::FakeHelper&, std::future<Result<WriteOutcome>>&)> during = {}) {
    auto ch = test::make_channel();
    test::FakeHelper helper(script, std::move(ch.b));
    HelperLink link(std::move(ch.a));
    RecordingTransport transport(link);
    // The lambda borrows link, transport and this object by reference. A future from std::async
    // waits in its destructor, and fut is declared after those locals, so they outlive the thread
    // even if during throws.
    auto fut = std::async(std::launch::async, [&] {
      return run_write_pipeline(archive, image.size(), expected, kToken, transport,
                                [&](std::uint64_t n) { written.push_back(n); },
                                [&](std::uint64_t n) { verified.push_back(n); }, files, [&] { ++inject_steps; });
    });
    if (during) during(helper, fut);
    auto r = fut.get();
    // The link is closed only after get(), when the pipeline no longer uses it. The records are
    // then copied out before helper and transport are destroyed.
    close_pipe_handle(link);
    record = helper.finish();
    calls = transport.calls;
    return r;
  }
};

const std::vector<std::string> kAllOps = {"handshake", "write_data", "verify_segments", "inject_files"};

TEST(WritePipeline, WholeWriteWithPresetFiles) {
  WriteRun run(4 * 1048576 + 1000, /*stored=*/true);  // five data frames: one poll after the fourth
  auto r = run.go();
  ASSERT_TRUE(r) << r.error().debug();
  // The outcome lists bytes, segments and injected files. 4195304 bytes fit into one segment of
  // 67108864, so there is a single digest, and kFiles holds two files.
  EXPECT_EQ(*r, (WriteOutcome{run.image.size(), 1, 2}));
  EXPECT_EQ(run.calls, kAllOps);
  EXPECT_EQ(run.record.controls, (std::vector<std::string>{"hello", "poll_progress", "segments", "inject"}));
  EXPECT_EQ(run.record.data_frames, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(run.record.image.data()), run.record.image.size()), run.image);
  EXPECT_EQ(run.record.segment_len, kSegmentLen);
  EXPECT_EQ(run.record.injected, kFiles);
  // The single progress report comes from the poll after the fourth frame, at 4194304 bytes. The
  // last 1000 bytes travel in the fifth frame, which triggers no further poll, so written does not
  // end at the image size.
  EXPECT_EQ(run.written, std::vector<std::uint64_t>{4 * 1048576});
  EXPECT_EQ(run.verified, std::vector<std::uint64_t>{static_cast<std::uint64_t>(run.image.size())});
  EXPECT_EQ(run.inject_steps, 1);
}

TEST(WritePipeline, OnePollPerFourDataFramesOfAnyReadSize) {
  WriteRun run(6 * 1048576);  // deflated: the reads may come in other sizes
  auto r = run.go();
  ASSERT_TRUE(r) << r.error().debug();
  const auto polls = std::count(run.record.controls.begin(), run.record.controls.end(), "poll_progress");
  // The division drops the remainder: six or seven frames both give one poll. The count is tied to
  // the frames the helper saw, not to the image size, because the frame sizes may vary here.
  EXPECT_EQ(polls, run.record.data_frames / 4);
  EXPECT_EQ(run.written.size(), static_cast<std::size_t>(polls));
  EXPECT_TRUE(std::is_sorted(run.written.begin(), run.written.end()));
}

TEST(WritePipeline, NoFilesCompletes) {
  WriteRun run(300000);
  run.files.clear();
  auto r = run.go();
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(*r, (WriteOutcome{300000, 1, 0}));
  // Without files the session ends with "complete" instead of "inject", and the inject callback is
  // not called. Fewer than four data frames were sent, so there is no poll either and written
  // stays empty.
  EXPECT_EQ(run.record.controls, (std::vector<std::string>{"hello", "segments", "complete"}));
  EXPECT_EQ(run.inject_steps, 0);
  EXPECT_TRUE(run.written.empty());
}

TEST(WritePipeline, EmptyImage) {
  WriteRun run(0);
  auto r = run.go();
  ASSERT_TRUE(r) << r.error().debug();
  // Zero bytes give zero segments, not one digest of empty data. The handshake, the verification
  // and the injection still take place; just the data frames are absent.
  EXPECT_EQ(*r, (WriteOutcome{0, 0, 2}));
  EXPECT_EQ(run.record.data_frames, 0);
  EXPECT_EQ(run.record.controls, (std::vector<std::string>{"hello", "segments", "inject"}));
}

TEST(WritePipeline, ArchiveRefusedBeforeHello) {
  test::TempDir tmp;
  const auto img = image_bytes(5000);
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // nullopt: no file at all
    std::uint64_t expect;
    std::string code;
    // An empty prefix matches whatever detail is given, so the missing file is judged by its code
    // alone. The parameter itself must still exist, or at() throws.
    std::string detail;  // prefix
  } cases[] = {
      {"missing", std::nullopt, 5000, "RK-DL-IO", ""},
      {"not a zip", "plain text", 5000, "RK-IMAGE-FORMAT", "invalid zip archive"},
      {"two entries", testing::build_zip({{"a", img}, {"b", img}}).bytes, 5000, "RK-IMAGE-FORMAT",
       "zip must contain exactly 1 entry, got 2"},
      {"size", testing::build_zip({{"a", img}}).bytes, 5001, "RK-IMAGE-FORMAT", "entry size 5000 != catalog 5001"},
  };
  for (const auto& c : cases) {
    const auto path = tmp.path() / (c.name + ".zip");
    if (c.bytes) testing::write_bytes(path, *c.bytes);
    auto stream = std::make_unique<test::MemoryStream>();
    // link takes ownership of the stream. The raw pointer stays usable for reading the output
    // because link lives until the end of this loop pass.
    auto* raw = stream.get();
    HelperLink link(std::move(stream));
    RecordingTransport transport(link);
    auto r = run_write_pipeline(path, c.expect, sha256_hex(img), kToken, transport, nullptr, nullptr, kFiles, nullptr);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    EXPECT_TRUE(r.error().params.at("detail").starts_with(c.detail)) << c.name << ": " << r.error().debug();
    EXPECT_TRUE(transport.calls.empty()) << c.name;
    // Nothing may reach the helper before the archive has passed its checks: no operation is
    // called and not one byte is written to the stream.
    EXPECT_TRUE(raw->output.empty()) << c.name;
  }
}

TEST(WritePipeline, TokenRefused) {
  WriteRun run(1000);
  run.script.token_hash = sha256_hex("another token");
  auto r = run.go();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::detail("RK-HELPER-DENIED", "token hash mismatch"));
  // A failed handshake ends the run at once. No data follows, and no "cancel" is sent for a
  // session that was never accepted.
  EXPECT_EQ(run.calls, std::vector<std::string>{"handshake"});
}

TEST(WritePipeline, ErrorResultAtAProgressPoll) {
  WriteRun run(4 * 1048576 + 10);
  // The first poll comes after the fourth frame, so the image must be larger than four frames of
  // 1048576 bytes for the error to arrive with data still to send.
  run.script.fail_poll = 1;
  auto r = run.go();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::detail("RK-WRITE-IO", "write: The device is not ready. (os error 21)"));
  EXPECT_EQ(run.calls, (std::vector<std::string>{"handshake", "write_data", "send_cancel"}));
}

TEST(WritePipeline, HelperThatDiesMidTransfer) {
  WriteRun run(3 * 1048576);
  run.script.close_after_frames = 2;
  auto r = run.go();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "RK-HELPER-PROTOCOL");
  // "cancel" is tried even though the helper has already closed its end, and the caller still gets
  // the protocol error.
  EXPECT_EQ(run.calls, (std::vector<std::string>{"handshake", "write_data", "send_cancel"}));
}

TEST(WritePipeline, StalledHelperBlocksUntilItsEndCloses) {
  WriteRun run(4 * 1048576 + 10);
  run.script.stall_poll = 1;
  // Waits until the helper is holding back its answer to the first poll, so the 200 ms that follow
  // measure a pipeline that is really blocked, not one still sending.
  auto r = run.go([](test::FakeHelper& helper, std::future<Result<WriteOutcome>>& fut) {
    while (!helper.stalled()) std::this_thread::sleep_for(1ms);
    // No time limit of its own: the write waits as long as the helper does.
    EXPECT_EQ(fut.wait_for(200ms), std::future_status::timeout);
    // Needed for the test to end: without it the pipeline would go on waiting and fut.get() in go
    // would not return.
    helper.release();
  });
  ASSERT_FALSE(r);
  // The read that was waiting for the poll answer meets the end of the stream, and that error is
  // returned. send_cancel is still tried afterwards.
  EXPECT_EQ(r.error(), CoreError::detail("RK-HELPER-PROTOCOL", "unexpected end of file"));
  EXPECT_EQ(run.calls, (std::vector<std::string>{"handshake", "write_data", "send_cancel"}));
}

TEST(WritePipeline, StreamThatIsNotTheExpectedImage) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> expect;
  };
  // The digest is compared as exact text over its full length. The right digest in upper case is
  // refused, and so is one that differs in the last digit alone, which a comparison of a prefix
  // would miss.
  const Case cases[] = {
      {"another image", [](std::string& e) { e = sha256_hex("something else"); }},
      {"upper case", [](std::string& e) {
         for (auto& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }},
      {"equal but for the last digit", [](std::string& e) { e.back() = e.back() == '0' ? '1' : '0'; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRun run(2000);
    c.expect(run.expected);
    const std::string expected = run.expected;
    auto r = run.go();
    ASSERT_FALSE(r);
    // Both digests are reported, the expected one exactly as it was passed in, upper case
    // included.
    EXPECT_EQ(r.error(), CoreError::make("RK-IMAGE-HASH").with_param("expected", expected).with_param("got", sha256_hex(run.image)));
    EXPECT_EQ(run.calls, (std::vector<std::string>{"handshake", "write_data", "send_cancel"}));
    // The mismatch is known only after the whole stream has been sent, but before "segments", so a
    // wrong image is cancelled and never verified or given files.
    EXPECT_EQ(run.record.controls, (std::vector<std::string>{"hello", "cancel"}));
  }
}

TEST(WritePipeline, DamagedArchiveData) {
  WriteRun run(5000, /*stored=*/true);
  auto zip = testing::build_zip({{"os.img", run.image, false}});
  // The entry is stored, so the flipped bit changes one image byte and leaves the zip structure
  // readable. In deflated data the same flip could break the decoding instead of the checksum.
  zip.bytes[zip.data_offsets[0] + 10] ^= 0x01;  // the CRC-32 no longer matches
  testing::write_bytes(run.archive, zip.bytes);
  auto r = run.go();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "RK-DL-IO");
  EXPECT_FALSE(run.calls.empty());
  // A failing read of the local archive sends no "cancel", unlike a helper error or a wrong image
  // digest. The handshake had already been made, so calls is not empty.
  EXPECT_FALSE(std::find(run.calls.begin(), run.calls.end(), "send_cancel") != run.calls.end());
}

// The archive is read ahead of the sending: a failure of the read still comes after every
// piece read before it has been sent, without "cancel", as when reading and sending alternate.
TEST(WritePipeline, DamagedDataNearTheEndOfALargerImage) {
  WriteRun run(5 * 1048576, /*stored=*/true);
  auto zip = testing::build_zip({{"os.img", run.image, false}});
  zip.bytes[zip.data_offsets[0] + run.image.size() - 1] ^= 0x01;  // the CRC-32 check at the end fails
  testing::write_bytes(run.archive, zip.bytes);
  auto r = run.go();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "RK-DL-IO");
  // The helper holds as many bytes as the image has, although the read failed: the checksum is
  // tested after the last byte, and by then the data is on its way.
  EXPECT_EQ(run.record.image.size(), run.image.size());
  EXPECT_EQ(run.calls, (std::vector<std::string>{"handshake", "write_data"}));
  EXPECT_EQ(run.record.controls, (std::vector<std::string>{"hello", "poll_progress"}));  // after the 4th frame
}

// A helper that goes away while the read-ahead is full and the hashing is behind: the error
// comes back, "cancel" is tried, and nothing is left waiting.
TEST(WritePipeline, HelperGoneWhileTheReadAheadIsFull) {
  // The image must be far larger than what the read-ahead can hold, so that reading is blocked on
  // a full queue when the helper closes after one frame. A thread left waiting would show as a
  // hang in fut.get(), not as a failed expectation.
  WriteRun run(24 * 1048576, /*stored=*/true);
  run.script.close_after_frames = 1;
  auto r = run.go();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "RK-HELPER-PROTOCOL");
  EXPECT_EQ(run.calls, (std::vector<std::string>{"handshake", "write_data", "send_cancel"}));
  EXPECT_LE(run.record.data_frames, 1);
}

// These faults come after the data has been written and the image digest accepted. From there on a
// failure is returned without "cancel", whether the helper reports it or the pipeline finds it by
// comparing.
TEST(WritePipeline, ReadBackFailures) {
  struct Case {
    std::string name;
    std::function<void(test::FakeHelperScript&)> fault;
    CoreError error;
  } cases[] = {
      {"digest differs", [](auto& s) { s.flip_segment = 0; },
       CoreError::make("RK-VERIFY-FAIL").with_param("segment", "0").with_param("offset_bytes", "0")},
      {"one digest fewer", [](auto& s) { s.drop_segment = true; },
       CoreError::detail("RK-VERIFY-FAIL", "segment count: got 0, want 1")},
      {"read-back fails", [](auto& s) { s.verify_error = true; },
       CoreError::detail("RK-VERIFY-FAIL", "readback EOF before expected bytes")},
      {"inject in another order", [](auto& s) { s.inject = Inject::reorder; },
       CoreError::detail("RK-INJECT-VERIFY", "inject readback mismatch: network.json")},
      {"inject digest differs", [](auto& s) { s.inject = Inject::wrong_digest_of_last; },
       CoreError::detail("RK-INJECT-VERIFY", "inject readback mismatch: api_base.txt")},
      {"inject file missing", [](auto& s) { s.inject = Inject::drop_last; },
       CoreError::detail("RK-INJECT-VERIFY", "inject readback count: got 1, want 2")},
      {"inject refused", [](auto& s) { s.inject = Inject::error; },
       CoreError::detail("RK-INJECT-INVALID", "inject file set: too large")},
  };
  for (const auto& c : cases) {
    // 70000 bytes make a single segment. The flipped digest is therefore segment 0 at offset 0,
    // and dropping one leaves 0 of 1.
    WriteRun run(70000);
    c.fault(run.script);
    auto r = run.go();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_FALSE(std::find(run.calls.begin(), run.calls.end(), "send_cancel") != run.calls.end()) << c.name;
  }
}

TEST(CompareSegments, FirstDifferenceAndCount) {
  const std::vector<std::string> local = {"a", "b", "c", "d", "e"};
  EXPECT_TRUE(compare_segments(local, local, kSegmentLen));
  auto remote = local;
  remote[3] = "x";
  remote[4] = "y";
  // Segments 3 and 4 both differ, but only the first is reported. Its offset is the index times
  // the segment length: 3 * 67108864 = 201326592.
  EXPECT_EQ(compare_segments(local, remote, kSegmentLen).error(),
            CoreError::make("RK-VERIFY-FAIL").with_param("segment", "3").with_param("offset_bytes", "201326592"));
  remote.push_back("f");
  // The count is checked before the contents: remote still differs at index 3, yet the error names
  // the 6 digests against 5.
  EXPECT_EQ(compare_segments(local, remote, kSegmentLen).error(),
            CoreError::detail("RK-VERIFY-FAIL", "segment count: got 6, want 5"));
  EXPECT_TRUE(compare_injected({}, {}));
}

// The helper's answer names each file and its digest: both must be those of the file sent.
TEST(CompareInjected, NameAndWholeDigestOfEveryFile) {
  const std::vector<InjectFileMsg> sent = {{"claim.json", "{}"}, {"api_base.txt", "https://x.example"}};
  std::string near_miss = sha256_hex(sent[1].text);
  // Changes the last digit to another valid one, so length and form stay right and only a
  // comparison of the full digest can tell.
  near_miss.back() = near_miss.back() == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::vector<InjectHashMsg> answer;
    // An empty Status means success.
    Status expected;
  };
  // Answers are matched to the sent files by position. "api_base.tx" is a prefix of the real name
  // and carries the right digest, so it passes unless the full name is compared. The error names
  // the file that was sent, not the name in the answer.
  const Case cases[] = {
      {"the files sent", {{"claim.json", sha256_hex(sent[0].text)}, {"api_base.txt", sha256_hex(sent[1].text)}}, {}},
      {"another name with the right digest",
       {{"claim.json", sha256_hex(sent[0].text)}, {"api_base.tx", sha256_hex(sent[1].text)}},
       fail("RK-INJECT-VERIFY", "inject readback mismatch: api_base.txt")},
      {"a digest equal but for its last digit", {{"claim.json", sha256_hex(sent[0].text)}, {"api_base.txt", near_miss}},
       fail("RK-INJECT-VERIFY", "inject readback mismatch: api_base.txt")},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_injected(sent, c.answer), c.expected) << c.what;
}

}  // namespace
}  // namespace varnel
