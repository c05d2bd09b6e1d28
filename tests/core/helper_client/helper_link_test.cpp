/*
 * Runs a HelperLink against helpers that live in memory and compares the frames it sends, the
 * callbacks it makes and the value or error it returns. A call sends first and then reads its
 * answer from the same stream, so replies are fed before the call, and an input that has run out
 * reads as the end of the file. The link owns its stream; tests keep a raw pointer to it when they
 * need to feed or inspect it. The last tests break the sending side and check which error comes
 * out, and how long and how much the link reads to find it.
 */
#include "helper_client/helper_link.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/helper_client/fake_clock.hpp"
#include "core/helper_client/memory_stream.hpp"
#include "helper_client/frame.hpp"

namespace varnel {
namespace {

using namespace control;
using test::frame_bytes;

// A link whose helper replies are queued in advance; what the link sends can be read back.
struct ScriptedLink {
  test::MemoryStream* stream;
  HelperLink link;
  ScriptedLink() : ScriptedLink(std::make_unique<test::MemoryStream>()) {}
  // The pointer is borrowed from link, which owns the stream. stream is declared before link and
  // so is set first, while s still holds the object; in the other order it would be taken after
  // the move and be null.
  explicit ScriptedLink(std::unique_ptr<test::MemoryStream> s) : stream(s.get()), link(std::move(s)) {}

  void reply(const Control& c) { stream->feed(frame_bytes('C', encode_control(c))); }
  // The frames sent so far, as "D<size>" or the control text.
  std::vector<std::string> sent() {
    // Parses a copy with its own read position, so that sent() can be called again and starts from
    // the first frame, and replies still unread by the link stay untouched.
    test::MemoryStream out;
    out.input = stream->output;
    std::vector<std::string> frames;
    while (out.read_pos < out.input.size()) {
      auto f = read_frame(out);
      // A frame that cannot be read ends the list and leaves the whole frames before it.
      if (!f) break;
      if (f->kind == 'D') {
        frames.push_back("D" + std::to_string(f->payload.size()));
      } else {
        frames.emplace_back(reinterpret_cast<const char*>(f->payload.data()), f->payload.size());
      }
    }
    return frames;
  }
};

std::vector<std::byte> bytes(std::size_t n) { return std::vector<std::byte>(n, std::byte{0x5a}); }

const std::string kPoll = R"({"msg":"poll_progress"})";

// A frame holds at most 1048576 bytes, and after four frames a poll goes out whose reply is read
// within the same call. The count belongs to the link, not to the call: 3 frames, then 1, then 4
// give polls after frames 4 and 8.
TEST(HelperLink, DataFramesAndPollCadenceAcrossCalls) {
  ScriptedLink s;
  std::vector<std::uint64_t> progress;
  auto on_written = [&](std::uint64_t n) { progress.push_back(n); };

  // Empty data must not become an empty frame, which would also move the poll count forward.
  ASSERT_TRUE(s.link.write_data({}, on_written));  // nothing at all
  EXPECT_TRUE(s.sent().empty());

  // 2621440 bytes make two full frames and a rest of 524288. Three frames are one short of a poll,
  // so no reply has to be queued yet.
  const auto big = bytes(2 * 1048576 + 524288);
  ASSERT_TRUE(s.link.write_data(big, on_written));
  EXPECT_EQ(s.sent(), (std::vector<std::string>{"D1048576", "D1048576", "D524288"}));
  EXPECT_EQ(s.link.data_frames(), 3u);

  // The fourth frame of the link is followed by a poll, even though it is this call's first.
  s.reply(Progress{4 * 1048576});
  ASSERT_TRUE(s.link.write_data(bytes(10), on_written));
  s.reply(Progress{8 * 1048576});
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(s.link.write_data(bytes(1), on_written));
  EXPECT_EQ(s.sent(), (std::vector<std::string>{"D1048576", "D1048576", "D524288", "D10", kPoll, "D1", "D1", "D1",
                                                "D1", kPoll}));
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{4 * 1048576, 8 * 1048576}));
  EXPECT_EQ(s.link.data_frames(), 8u);
}

// Four full frames bring about one poll at the end of the call, and the replies of the row answer
// it. Progress reaches the callback, while an ok result ends the wait without one. The case of the
// status counts: "OK" is a failure, and as it has no code it becomes RK-HELPER-PROTOCOL with an
// empty detail.
TEST(HelperLink, PollReplies) {
  struct Case {
    std::vector<Control> replies;
    std::optional<CoreError> error;
    std::vector<std::uint64_t> progress;
  } cases[] = {
      {{Progress{7}}, std::nullopt, {7}},
      {{control::Result{"ok", "RK-IGNORED", "x"}}, std::nullopt, {}},  // passed over, nothing more read
      {{Ready{}}, CoreError::detail("RK-HELPER-PROTOCOL", "unexpected control frame from helper"), {}},
      {{control::Result{"error", "RK-WRITE-IO", "write: disk gone"}}, CoreError::detail("RK-WRITE-IO", "write: disk gone"), {}},
      {{control::Result{"OK", std::nullopt, std::nullopt}}, CoreError::detail("RK-HELPER-PROTOCOL", ""), {}},
      {{}, CoreError::detail("RK-HELPER-PROTOCOL", "unexpected end of file"), {}},
  };
  for (const auto& c : cases) {
    ScriptedLink s;
    for (const auto& r : c.replies) s.reply(r);
    std::vector<std::uint64_t> progress;
    auto r = s.link.write_data(bytes(4 * 1048576), [&](std::uint64_t n) { progress.push_back(n); });
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << r.error().debug();
    }
    EXPECT_EQ(progress, c.progress);
    // Holds for the failing rows too: the poll went out, and it is its answer that failed.
    EXPECT_EQ(s.sent().back(), kPoll);
  }
}

// Ready and an ok result both count as acceptance. An error result passes on its own code and
// detail, or RK-HELPER-PROTOCOL and an empty detail when both are null.
TEST(HelperLink, Handshake) {
  struct Case {
    // Raw bytes rather than a Control, so that a row can hold a data frame, a message that does
    // not decode, or nothing.
    std::string reply_bytes;
    std::optional<CoreError> error;
  } cases[] = {
      {frame_bytes('C', R"({"msg":"ready"})"), std::nullopt},
      {frame_bytes('C', R"({"msg":"result","status":"ok","code":null,"detail":null})"), std::nullopt},
      {frame_bytes('C', R"({"msg":"result","status":"error","code":"RK-HELPER-DENIED","detail":"token hash mismatch"})"),
       CoreError::detail("RK-HELPER-DENIED", "token hash mismatch")},
      {frame_bytes('C', R"({"msg":"result","status":"error","code":null,"detail":null})"),
       CoreError::detail("RK-HELPER-PROTOCOL", "")},
      {frame_bytes('C', R"({"msg":"progress","written":1})"),
       CoreError::detail("RK-HELPER-PROTOCOL", "unexpected control frame from helper")},
      {frame_bytes('D', "abc"), CoreError::detail("RK-HELPER-PROTOCOL", "unexpected data frame from helper")},
      {frame_bytes('C', R"({"msg":"Ready"})"), std::nullopt},  // decoding failure, checked below
      {"", CoreError::detail("RK-HELPER-PROTOCOL", "unexpected end of file")},
  };
  for (const auto& c : cases) {
    ScriptedLink s;
    s.stream->feed(c.reply_bytes);
    auto r = s.link.handshake("tok");
    EXPECT_EQ(s.sent(), (std::vector<std::string>{R"({"msg":"hello","token":"tok"})"}));
    // Finds the row with the capital R by its bytes. Its missing error does not stand for success:
    // just the start of the detail is fixed, so it cannot be compared as a whole CoreError.
    if (c.reply_bytes.find("\"Ready\"") != std::string::npos) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, "RK-HELPER-PROTOCOL");
      EXPECT_TRUE(r.error().params.at("detail").starts_with("unknown variant `Ready`"));
    } else if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << r.error().debug();
    }
  }
}

// The call reads on until the hashes arrive. Progress goes to the callback and the ok result in
// between is passed over, so these four replies give 16, then 32, then h1 and h2.
TEST(HelperLink, VerifySegments) {
  ScriptedLink s;
  s.reply(VerifyProgress{16});
  s.reply(control::Result{"ok", std::nullopt, std::nullopt});
  s.reply(VerifyProgress{32});
  s.reply(SegmentHashes{{"h1", "h2"}});
  std::vector<std::uint64_t> read;
  auto r = s.link.verify_segments({{"a", "b"}, 64}, [&](std::uint64_t n) { read.push_back(n); });
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(*r, (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(read, (std::vector<std::uint64_t>{16, 32}));
  EXPECT_EQ(s.sent(), (std::vector<std::string>{R"({"msg":"segments","segment_len":64,"hashes":["a","b"]})"}));

  ScriptedLink bad;
  bad.reply(control::Result{"error", "RK-VERIFY-FAIL", "readback EOF before expected bytes"});
  EXPECT_EQ(bad.link.verify_segments({{}, 64}, nullptr).error(),
            CoreError::detail("RK-VERIFY-FAIL", "readback EOF before expected bytes"));
}

TEST(HelperLink, InjectFiles) {
  ScriptedLink none;  // no reply queued: nothing may be read
  // An empty list sends complete instead of inject. A wait for an answer would meet the end of the
  // input and fail, so success shows that the call returns right after sending.
  auto empty = none.link.inject_files({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(none.sent(), (std::vector<std::string>{R"({"msg":"complete"})"}));
  EXPECT_EQ(none.stream->read_pos, 0u);

  ScriptedLink s;
  // This ok does not finish the call; InjectDone does, and supplies the hashes. In the handshake
  // the same message is an answer in itself.
  s.reply(control::Result{"ok", std::nullopt, std::nullopt});
  s.reply(InjectDone{{{"claim.json", "d1"}}});
  auto r = s.link.inject_files({{"claim.json", "{}"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<InjectHashMsg>{{"claim.json", "d1"}}));
  EXPECT_EQ(s.sent(), (std::vector<std::string>{R"({"msg":"inject","files":[{"name":"claim.json","text":"{}"}]})"}));

  // A valid message that answers another request is an error, not something to skip like the ok
  // result above.
  ScriptedLink wrong;
  wrong.reply(SegmentHashes{{}});
  EXPECT_EQ(wrong.link.inject_files({{"claim.json", "{}"}}).error(),
            CoreError::detail("RK-HELPER-PROTOCOL", "unexpected control frame from helper"));
}

// A failed write and a closed link both give success, so a caller cannot learn from send_cancel
// whether the helper got the message.
TEST(HelperLink, CancelAlwaysSucceeds) {
  auto broken = std::make_unique<test::MemoryStream>();
  broken->write_error = os::IoError{232, "The pipe is being closed."};
  HelperLink link(std::move(broken));
  EXPECT_TRUE(link.send_cancel());

  ScriptedLink s;
  EXPECT_TRUE(s.link.send_cancel());
  EXPECT_EQ(s.sent(), (std::vector<std::string>{R"({"msg":"cancel"})"}));
  close_pipe_handle(s.link);
  EXPECT_FALSE(s.link.is_open());
  EXPECT_TRUE(s.link.send_cancel());
  EXPECT_EQ(s.link.handshake("t").error().code, "RK-HELPER-PROTOCOL");
}

// Drops the value and keeps the error, so that calls with different result types fit the one
// Operation signature below.
template <class T>
Status status_of(const varnel::Result<T>& r) {
  if (r) return {};
  return fail(r.error());
}

// After a failed send the helper's "result" error, still waiting unread, is the answer; the
// broken link only when there is none. Every send of the link is covered, and whatever the
// helper said before its result (progress) is passed over.
TEST(HelperLink, TheHelpersResultOutranksAFailedSend) {
  const os::IoError broken{32, "Broken pipe"};
  const CoreError link_error = CoreError::detail("RK-HELPER-PROTOCOL", "Broken pipe (os error 32)");
  const CoreError cause = CoreError::detail("RK-WRITE-IO", "write: Input/output error (os error 5)");
  // The j delimiter is needed because the text has a closing bracket right before a quotation
  // mark, after "os error 5", which would end a plain raw string early.
  const std::string result_error = frame_bytes(
      'C',
      R"j({"msg":"result","status":"error","code":"RK-WRITE-IO","detail":"write: Input/output error (os error 5)"})j");
  const std::string progress = frame_bytes('C', R"({"msg":"progress","written":4096})");
  const std::string result_ok = frame_bytes('C', R"({"msg":"result","status":"ok","code":null,"detail":null})");

  using Operation = std::function<Status(HelperLink&)>;
  // inject_files is listed twice, since an empty list sends complete and a filled one sends
  // inject. The poll is tested separately at the end, as the data frames before it must go through
  // first.
  const std::vector<std::pair<std::string, Operation>> operations = {
      {"hello", [](HelperLink& l) { return l.handshake("tok"); }},
      {"data frame", [](HelperLink& l) { return l.write_data(bytes(10), nullptr); }},
      {"segments",
       [](HelperLink& l) {
         return status_of(l.verify_segments({{"a"}, 64}, nullptr));
       }},
      {"complete", [](HelperLink& l) { return status_of(l.inject_files({})); }},
      {"inject",
       [](HelperLink& l) {
         return status_of(l.inject_files({{"claim.json", "{}"}}));
       }},
  };
  // Progress before the error result is skipped, and progress after it changes nothing. The cut
  // row keeps 20 bytes, a header of 5 and 15 of the text, so there is no whole frame to read.
  struct Case {
    std::string waiting;  // what the helper sent before it ended
    CoreError error;
  } cases[] = {
      {result_error, cause},
      {progress + progress + result_error + progress, cause},
      {"", link_error},                    // it said nothing
      {progress + result_ok, link_error},  // nothing that names a failure
      {frame_bytes('C', R"({"msg":"result","status":"error","code":null,"detail":null})"),
       CoreError::detail("RK-HELPER-PROTOCOL", "")},        // its result, as check_reply reads it
      {result_error.substr(0, 20), link_error},             // cut off inside the frame
      {frame_bytes('D', "xx") + result_error, link_error},  // not a message: nothing after it is trusted
      {frame_bytes('C', "{") + result_error, link_error},
  };
  // Each pair gets a new stream and link, because reading uses up the waiting bytes.
  for (const auto& [name, op] : operations) {
    for (const auto& c : cases) {
      auto stream = std::make_unique<test::MemoryStream>();
      stream->write_error = broken;
      stream->feed(c.waiting);
      HelperLink link(std::move(stream));
      auto r = op(link);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().debug(), c.error.debug()) << name << " after " << c.waiting.size() << " bytes";
    }
  }

  // The progress poll is a send too: the fourth data frame goes out, the poll after it does not.
  struct BreaksAfter : test::MemoryStream {
    // The most bytes output may hold. A write that would pass it fails as a whole and adds
    // nothing.
    std::size_t limit = 0;
    os::IoResult<std::size_t> write(std::span<const std::byte> data) override {
      if (output.size() + data.size() > limit) return std::unexpected(os::IoError{32, "Broken pipe"});
      return MemoryStream::write(data);
    }
  };
  auto stream = std::make_unique<BreaksAfter>();
  auto* s = stream.get();
  // A frame header takes 5 bytes, the kind and a length of four. The limit has room for three full
  // frames and one frame with a single byte of data, so the poll that follows no longer fits.
  s->limit = 3 * (5 + kDataFrameBytes) + 5 + 1;
  s->feed(result_error);
  HelperLink link(std::move(stream));
  ASSERT_TRUE(link.write_data(bytes(3 * kDataFrameBytes), nullptr));
  auto r = link.write_data(bytes(1), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug(), cause.debug());
  // The fourth frame counts as sent although the poll after it failed.
  EXPECT_EQ(link.data_frames(), 4u);
}

// A helper that goes on talking, trickles, or keeps its end open and says nothing: the read for
// its last word ends within its bounds of time and bytes, and the link's own error is the answer.
class EndlessHelper : public ByteStream {
 public:
  test::FakeClock& clock;
  std::chrono::milliseconds wait_step;  // how long each wait takes
  std::size_t burst;                    // bytes ready after each wait; 0: never any
  std::size_t read_bytes = 0;
  // A valid message repeated without end. It is progress and not a result, so its content gives
  // the reader no reason to stop.
  std::string endless = frame_bytes('C', R"({"msg":"verify_progress","read":1})");
  static constexpr std::size_t kGivesUpAfter = 16 << 20;
  std::size_t at = 0;

  EndlessHelper(test::FakeClock& c, std::chrono::milliseconds step, std::size_t b)
      : clock(c), wait_step(step), burst(b) {}
  // Moves the clock by wait_step, but not past the limit, and succeeds if bytes come within it.
  // With a step of 300 ms and a limit of 200 ms the clock moves 200 ms and the answer is false.
  bool wait_readable(std::chrono::milliseconds limit) override {
    clock.t += std::min(limit, wait_step);
    ready_ = burst;
    return burst > 0 && wait_step <= limit;
  }
  os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
    if (read_bytes >= kGivesUpAfter) return 0;  // so that a reader without bounds still ends
    // Hands out no more than the latest wait made ready, so a reader has to wait again for the
    // next burst; without that it gets 0 bytes.
    const std::size_t n = std::min(buf.size(), ready_);
    for (std::size_t i = 0; i < n; ++i) buf[i] = std::byte(static_cast<unsigned char>(endless[at++ % endless.size()]));
    ready_ -= n;
    read_bytes += n;
    return n;
  }
  os::IoResult<std::size_t> write(std::span<const std::byte>) override {
    return std::unexpected(os::IoError{232, "The pipe is being closed."});
  }

 private:
  std::size_t ready_ = 0;
};

// The talker takes no time, so the limit of 65536 bytes has to stop it. The trickler brings 3
// bytes every 300 ms: six waits end at 1800 ms, a seventh would pass 2000 ms, and the row allows 7
// * 3 = 21 bytes. The silent helper would take 60 s, so its wait has to be cut at the time limit.
TEST(HelperLink, TheLastWordIsReadWithinItsBounds) {
  const CoreError link_error = CoreError::detail("RK-HELPER-PROTOCOL", "The pipe is being closed. (os error 232)");
  struct Case {
    const char* what;
    std::chrono::milliseconds wait_step;
    std::size_t burst;
    std::size_t most_bytes;
  } cases[] = {
      {"talks on and on", std::chrono::milliseconds(0), 1 << 20, 65536},
      {"trickles", std::chrono::milliseconds(300), 3, 7 * 3},
      {"never answers", std::chrono::milliseconds(60'000), 0, 0},
  };
  for (const auto& c : cases) {
    // Declared before link, which is given its address, and so destroyed after it.
    test::FakeClock clock;
    auto stream = std::make_unique<EndlessHelper>(clock, c.wait_step, c.burst);
    auto* helper = stream.get();
    HelperLink link(std::move(stream));
    link.set_last_word_limits({std::chrono::milliseconds(2000), 65536, &clock});
    auto r = link.handshake("tok");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().debug(), link_error.debug()) << c.what;
    EXPECT_LE(clock.t.time_since_epoch(), std::chrono::milliseconds(2000)) << c.what;
    EXPECT_LE(helper->read_bytes, c.most_bytes) << c.what;
  }
}

}  // namespace
}  // namespace varnel
