// The real varnel_helper program, started with a real ticket, over the real pipe (named pipe on
// Windows, the socket stand-in on Linux), driven by the application's own pipe client.
#include <gtest/gtest.h>

#include <thread>

#include "core/fatfs/fat_image.hpp"
#include "e2e_fixture.hpp"
#include "helper_client/connect.hpp"
#include "helper_client/frame.hpp"
#include "helper_client/helper_link.hpp"
#include "kill_process.hpp"
#include "process/process.hpp"

namespace varnel {
namespace {

using namespace e2e;

// Runs the helper on a second thread while the test body acts as the application at the other end
// of the pipe. The order is prepare(), any change to the ticket, start(), connect(), the exchange,
// then finish(), which joins the thread and so makes result_ readable from the test.
class HelperE2E : public E2EFolder {
 protected:
  void TearDown() override {
    // A failed ASSERT leaves the test before finish(). The thread must still be joined here,
    // before the base class deletes the files the helper uses; destroying a joinable std::thread
    // would also end the whole test program.
    if (runner_.joinable()) runner_.join();
    E2EFolder::TearDown();
  }

  void start() {
    runner_ = std::thread([this] {
      result_ = process::run_captured({helper_program(), {os::path_to_utf8(prepared_->ticket_path)}});
    });
  }

  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded with
  // EXPECT and a link without a stream is handed back.
  HelperLink connect() {
    auto link = connect_helper_pipe(prepared_->pipe_name);
    EXPECT_TRUE(link) << link.error().debug();
    if (!link) return HelperLink(nullptr);
    return std::move(*link);
  }

  // Waits for the helper to end; its exit code.
  int finish() {
    // The check lets finish() be called again after the join. -1 stands for a helper that could
    // not be run and matches none of the exit codes the tests expect.
    if (runner_.joinable()) runner_.join();
    EXPECT_TRUE(result_) << (result_ ? "" : result_.error().text());
    return result_ ? result_->exit_code : -1;
  }
  std::string helper_stderr() const { return result_ ? result_->err : ""; }
  // The helper failed with this code and detail: exit 3, the line on standard error and in its log.
  void expect_failure(const std::string& code, const std::string& detail) {
    // finish() comes first because the output and the log are complete only once the helper has
    // ended. Standard error may hold other lines as well, but the log must be exactly this one,
    // for example "varnel-helper: RK-HELPER-PROTOCOL: ticket expired (exit=3)".
    EXPECT_EQ(finish(), 3);
    std::string line = "varnel-helper: " + code + ": " + detail;
    EXPECT_NE(helper_stderr().find(line + "\n"), std::string::npos) << helper_stderr();
    EXPECT_EQ(helper_log(), line + " (exit=3)\n");
    EXPECT_FALSE(ticket_exists());
  }

  std::thread runner_;
  // Starts as an error, so a run that never took place cannot pass for a success.
  process::ProcessResult<process::Captured> result_ = std::unexpected(process::ProcessError{});
};

TEST_F(HelperE2E, WritesTheImageAndReportsTheSegmentsOfTheMedium) {
  // The odd 12345 bytes make the image end inside a sector and inside a segment.
  const std::string image = pattern(5 * kMiB + 12345);
  prepare(target_, image.size());
  start();
  HelperLink link = connect();
  ASSERT_TRUE(link.is_open());
  ASSERT_TRUE(link.handshake(prepared_->token));
  // The ticket is already gone once the handshake is answered, not just when the helper ends.
  EXPECT_FALSE(ticket_exists());

  std::vector<std::uint64_t> written;
  ASSERT_TRUE(link.write_data(bytes_of(image), [&](std::uint64_t n) { written.push_back(n); }));
  // One report is expected, at 4 MiB; the remaining 1,060,921 bytes bring none.
  EXPECT_EQ(written, (std::vector<std::uint64_t>{4 * kMiB}));
  const LocalSegments local = local_segments(image, 2 * kMiB);
  std::vector<std::uint64_t> read;
  auto hashes = link.verify_segments(local, [&](std::uint64_t n) { read.push_back(n); });
  ASSERT_TRUE(hashes) << hashes.error().debug();
  EXPECT_EQ(*hashes, local.digests);
  EXPECT_EQ(read, (std::vector<std::uint64_t>{kMiB}));
  // An empty list still completes this step, and the Result that follows it stays unread in the
  // stream.
  ASSERT_TRUE(link.inject_files({}));
  // The final Result is there for whoever reads it.
  auto result = read_control(link.stream());
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(std::get<control::Result>(*result), (control::Result{"ok", std::nullopt, std::nullopt}));
  link.close();

  EXPECT_EQ(finish(), 0) << helper_stderr();
  // Compared as a bool so that a mismatch does not print megabytes of binary data.
  EXPECT_EQ(os::read_file(target_).value() == image, true);
  EXPECT_EQ(helper_log(), "");
  EXPECT_FALSE(ticket_exists());
}

TEST_F(HelperE2E, InjectsThePresetFilesIntoTheWrittenBootVolume) {
  auto fat = fatfs::testing::make_image({});
  std::string image(reinterpret_cast<const char*>(fat.bytes.data()), fat.bytes.size());
  // Zeros fill the image up to the full size of the volume.
  image.resize(fat.size, '\0');
  prepare(target_, image.size());
  start();
  HelperLink link = connect();
  ASSERT_TRUE(link.handshake(prepared_->token));
  ASSERT_TRUE(link.write_data(bytes_of(image), {}));
  // The digests are compared before the injection, because the added files change the volume and
  // it then no longer matches the image.
  const LocalSegments local = local_segments(image, 1 * kMiB);
  auto hashes = link.verify_segments(local, {});
  ASSERT_TRUE(hashes) << hashes.error().debug();
  EXPECT_EQ(*hashes, local.digests);
  const std::vector<InjectFileMsg> files = {{"claim.json", "{\"confirm_code\":\"123456\"}"},
                                            {"api_base.txt", "https://edge.example\n"}};
  auto done = link.inject_files(files);
  ASSERT_TRUE(done) << done.error().debug();
  EXPECT_EQ(*done, (std::vector<InjectHashMsg>{{"claim.json", sha256_hex(files[0].text)},
                                               {"api_base.txt", sha256_hex(files[1].text)}}));
  link.close();
  EXPECT_EQ(finish(), 0) << helper_stderr();
  auto medium = os::read_file(target_).value();
  // Looks for the text in the raw bytes. It is far shorter than a sector, so it lies in one piece
  // wherever the file was placed.
  EXPECT_NE(medium.find(files[1].text), std::string::npos);
  EXPECT_EQ(helper_log(), "");
}

TEST_F(HelperE2E, WrongTokenIsRefused) {
  struct Case {
    const char* what;
    bool ticket_hash_near_miss;  // the ticket's hash differs from the token's in its last digit only
  };
  const Case cases[] = {{"another token", false}, {"a hash equal but for its last digit", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round needs a new ticket, since the helper removed the one before.
    prepare(target_, 10);
    const std::string token = c.ticket_hash_near_miss ? prepared_->token : std::string(64, 'f');
    if (c.ticket_hash_near_miss) {
      rewrite_ticket([&](Ticket& t) {
        t.token_hash = sha256_hex(token);
        // The result is always a different hex digit: a final 7 becomes 0, a final 0 becomes 1. A
        // comparison that stopped short of the last digit would accept this token.
        t.token_hash.back() = t.token_hash.back() == '0' ? '1' : '0';
      });
    }
    start();
    HelperLink link = connect();
    auto r = link.handshake(token);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::detail("RK-HELPER-DENIED", "token hash mismatch"));
    expect_failure("RK-HELPER-DENIED", "token hash mismatch");
  }
}

TEST_F(HelperE2E, AnUnusableFirstFrameEndsTheHelperWithoutAReply) {
  struct Case {
    std::function<void(ByteStream&)> send;
    std::string detail;
  };
  // Each case gets one step further or fails differently: a data frame, a valid control message of
  // the wrong kind, a Hello with nothing but its name, and a pipe closed before any byte.
  const std::vector<Case> cases = {
      {[](ByteStream& s) { (void)write_frame(s, kFrameData, bytes_of("x")); }, "first frame must be control"},
      {[](ByteStream& s) { (void)write_control(s, control::Cancel{}); }, "expected Hello"},
      {[](ByteStream& s) { (void)write_frame(s, kFrameControl, bytes_of("{\"msg\":\"Hello\"}")); },
       "parse hello: RK-HELPER-PROTOCOL"},
      {[](ByteStream&) {}, "read hello: RK-HELPER-PROTOCOL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    prepare(target_, 10);
    start();
    HelperLink link = connect();
    ASSERT_TRUE(link.is_open());
    c.send(link.stream());
    // Without the close the helper would go on waiting for a frame while finish() waits for the
    // helper.
    if (c.detail.starts_with("read hello")) link.close();
    EXPECT_EQ(finish(), 3);
    if (link.is_open()) { EXPECT_FALSE(read_control(link.stream())); }  // nothing was sent back
    EXPECT_NE(helper_stderr().find("varnel-helper: RK-HELPER-PROTOCOL: " + c.detail + "\n"), std::string::npos)
        << helper_stderr();
    EXPECT_FALSE(ticket_exists());
  }
}

TEST_F(HelperE2E, ExpiredTicketEndsBeforeThePipe) {
  prepare(target_, 10);
  rewrite_ticket([](Ticket& t) { t.issued_at_unix -= 400; });
  // No connect() here: the helper is expected to give up on the ticket before there is a pipe to
  // reach.
  start();
  expect_failure("RK-HELPER-PROTOCOL", "ticket expired");
}

TEST_F(HelperE2E, CancelDuringTheData) {
  const std::string image = pattern(3 * kMiB);
  prepare(target_, image.size());
  start();
  HelperLink link = connect();
  ASSERT_TRUE(link.handshake(prepared_->token));
  // Only 1 MiB of the 3 is sent, so the helper still expects data when the cancel arrives. It
  // answers with an error, which check_reply turns into the client's own, and ends with exit code
  // 3 like any other failure.
  ASSERT_TRUE(link.write_data(bytes_of(image).first(kMiB), {}));
  ASSERT_TRUE(link.send_cancel());
  auto reply = read_control(link.stream());
  ASSERT_TRUE(reply);
  EXPECT_EQ(check_reply(*reply).error(), CoreError::detail("RK-WIZARD-STATE", "cancelled by client"));
  expect_failure("RK-WIZARD-STATE", "cancelled by client");
}

TEST_F(HelperE2E, HelperKilledMidTransfer) {
  const std::string image = pattern(8 * kMiB);
  prepare(target_, image.size());
  start();
  HelperLink link = connect();
  ASSERT_TRUE(link.handshake(prepared_->token));
  // run_captured gives no process id while the helper runs, so it has to come from the pipe.
  if (!link.server_pid()) GTEST_SKIP() << "the platform does not tell the pipe server";
  ASSERT_TRUE(link.write_data(bytes_of(image).first(kMiB), {}));
  ASSERT_TRUE(e2e::kill_process(*link.server_pid()));
  // Waiting for the end first makes sure the far side of the pipe is gone before the next write.
  int code = finish();
  EXPECT_NE(code, 0);
  // The exit code of a killed process depends on the platform; it only must not look like success
  // or like the helper's own orderly failure.
  EXPECT_NE(code, 3);
  auto r = link.write_data(bytes_of(image).subspan(kMiB), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "RK-HELPER-PROTOCOL");
  EXPECT_EQ(helper_log(), "");
  EXPECT_FALSE(ticket_exists());
}

TEST_F(HelperE2E, DirectoryTargetIsRefused) {
  std::error_code ec;
  fs::create_directory(work_ / "dir", ec);
  prepare(work_ / "dir", 10);
  start();
  HelperLink link = connect();
  auto r = link.handshake(prepared_->token);
  ASSERT_FALSE(r);
  // Two codes are accepted, so expect_failure(), which wants one exact line, does not fit here.
  EXPECT_TRUE(r.error().code == "RK-WRITE-IO" || r.error().code == "RK-HELPER-DENIED") << r.error().debug();
  EXPECT_EQ(finish(), 3);
  EXPECT_FALSE(ticket_exists());
  EXPECT_TRUE(fs::is_directory(work_ / "dir", ec));
}

TEST_F(HelperE2E, LinkTargetIsRefusedAndItsFileKept) {
  make_link_target(work_ / "link", work_ / "precious");
  // A skip inside make_link_target returns from that function only, so the test has to leave by
  // itself.
  if (IsSkipped()) return;
  prepare(work_ / "link", 10);
  start();
  HelperLink link = connect();
  auto r = link.handshake(prepared_->token);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::detail("RK-HELPER-DENIED", "filetest target is not a regular file"));
  expect_failure("RK-HELPER-DENIED", "filetest target is not a regular file");
  // Unchanged content shows that the target was not emptied through the link before the refusal.
  EXPECT_EQ(os::read_file(work_ / "precious").value(), "keep");
}

// A ticket rewritten during the elevation prompt to name a file outside the ticket's folder (a
// system file, say) leaves that file untouched.
TEST_F(HelperE2E, TargetOutsideTheTicketFolderIsRefusedAndItsFileKept) {
  std::error_code ec;
  // This folder lies below work_, so a check for a common path prefix alone would let the file
  // through.
  fs::create_directory(work_ / "elsewhere", ec);
  const fs::path kept = work_ / "elsewhere" / "system.dat";
  {
    auto f = os::File::open(kept, os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(std::string_view("keep")));
  }
  prepare(target_, 10);
  // The path stands in two fields and both are changed to agree. The token hash is left alone, so
  // the handshake gets past the token and reaches the target check.
  rewrite_ticket([&](Ticket& t) {
    t.device.os_path = os::path_to_utf8(kept);
    t.device.position_id = "file:" + t.device.os_path;
  });
  start();
  HelperLink link = connect();
  auto r = link.handshake(prepared_->token);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::detail("RK-HELPER-DENIED", "filetest target outside the ticket folder"));
  expect_failure("RK-HELPER-DENIED", "filetest target outside the ticket folder");
  EXPECT_EQ(os::read_file(kept).value(), "keep");
  // The target first named in the ticket must not have been created either.
  EXPECT_FALSE(fs::exists(target_, ec));
}

// Nor does a second name in the ticket's folder for a file kept elsewhere let it be emptied.
TEST_F(HelperE2E, HardLinkedTargetIsRefusedAndItsFileKept) {
  std::error_code ec;
  fs::create_directory(work_ / "elsewhere", ec);
  const fs::path kept = work_ / "elsewhere" / "system.dat";
  {
    auto f = os::File::open(kept, os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(std::string_view("keep")));
  }
  // The second name is a regular file directly in the ticket's folder, so the checks of the two
  // tests above pass it; only its link count gives it away.
  fs::create_hard_link(kept, target_, ec);
  if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
  prepare(target_, 10);
  start();
  HelperLink link = connect();
  auto r = link.handshake(prepared_->token);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::detail("RK-HELPER-DENIED", "filetest target has other links"));
  expect_failure("RK-HELPER-DENIED", "filetest target has other links");
  EXPECT_EQ(os::read_file(kept).value(), "keep");
}

TEST_F(HelperE2E, WatchdogEndsAHelperWhoseParentIsGone) {
  prepare(target_, 10);
  // 0x7ffffff0 is 2,147,483,632, far above the highest process id Linux hands out (4,194,304), so
  // no such parent exists. Nobody connects; exit code 4 with no output tells the watchdog's end
  // from a reported failure.
  rewrite_ticket([](Ticket& t) { t.parent_pid = 0x7ffffff0u; });
  start();
  EXPECT_EQ(finish(), 4);
  EXPECT_EQ(helper_log(), "");
  EXPECT_EQ(helper_stderr(), "");
}

TEST_F(HelperE2E, WatchdogDeadlineWrapsBeforeTheTransfer) {
  prepare(target_, 10);
  // Not expired (the sum saturates), but the watchdog's limit wraps to a small number.
  rewrite_ticket([](Ticket& t) {
    // This is 2^64 - 16, and adding 100 wraps to 84, a moment in 1970 and long past. The saturated
    // sum stays at 2^64 - 1, far in the future.
    t.issued_at_unix = 0xfffffffffffffff0ull;
    t.ttl_secs = 100;
  });
  start();
  EXPECT_EQ(finish(), 4);
  EXPECT_EQ(helper_log(), "");
}

TEST_F(HelperE2E, UsageAndUnreadableTicket) {
  auto usage = process::run_captured({helper_program(), {}});
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->exit_code, 2);
  EXPECT_EQ(usage->err.find("usage: varnel-helper <ticket.json>"), 0u);

  auto missing = process::run_captured({helper_program(), {os::path_to_utf8(work_ / "ticket-0a0b.json")}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->exit_code, 3);
  // The log takes its name from the ticket's, 0a0b here, so even a ticket that was never read
  // leaves a trace.
  auto missing_log = os::read_file(work_ / "helper-0a0b.log");
  ASSERT_TRUE(missing_log);
  EXPECT_TRUE(missing_log->starts_with("varnel-helper: RK-HELPER-PROTOCOL: read ticket: ")) << *missing_log;
  // Error 2 means "file not found" on both Linux and Windows.
  EXPECT_TRUE(missing_log->ends_with(" (os error 2) (exit=3)\n")) << *missing_log;

  fs::path ticket = work_ / "ticket-00ff.json";
  {
    auto f = os::File::open(ticket, os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    // The byte 0xff cannot occur in UTF-8, so this fails while the text is read, before any
    // parsing.
    ASSERT_TRUE(f->write_all(std::string_view("{\xff}")));
  }
  auto bad = process::run_captured({helper_program(), {os::path_to_utf8(ticket)}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->exit_code, 3);
  std::error_code ec;
  EXPECT_TRUE(fs::exists(ticket, ec));  // an unreadable ticket is left for the application
  auto log = os::read_file(work_ / "helper-00ff.log");
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->starts_with("varnel-helper: RK-HELPER-PROTOCOL: read ticket: ")) << *log;

  {
    auto f = os::File::open(ticket, os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    // Valid text but cut-off JSON gets as far as the parser, and by then the ticket has been
    // removed, unlike in the case above.
    ASSERT_TRUE(f->write_all(std::string_view("{\"ticket_id\":")));
  }
  auto malformed = process::run_captured({helper_program(), {os::path_to_utf8(ticket)}});
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->exit_code, 3);
  EXPECT_FALSE(fs::exists(ticket, ec));
  EXPECT_NE(malformed->err.find("RK-HELPER-PROTOCOL: parse ticket: EOF while parsing"), std::string::npos)
      << malformed->err;
}

}  // namespace
}  // namespace varnel
