// The whole write as the application runs it: the ticket, the helper started through the
// elevated start, the wait for its pipe, and the write pipeline from a zip image to the target.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/fatfs/fat_image.hpp"
#include "e2e_fixture.hpp"
#include "kill_process.hpp"
#include "launch/helper_process.hpp"
#include "launch/wait_helper.hpp"
#include "os/env.hpp"
#include "pipeline/write_pipeline.hpp"
#include "support/zip_builder.hpp"

namespace varnel {
namespace {

using namespace e2e;

class PipelineE2E : public E2EFolder {
 protected:
  void SetUp() override {
#ifndef _WIN32
    // The elevated start runs the helper directly only as root (else through a pkexec prompt).
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
#endif
    E2EFolder::SetUp();
  }
  void make_archive(const std::string& image) {
    image_ = image;
    archive_ = work_ / "image.zip";
    testing::write_bytes(archive_, testing::build_zip({{"os.img", image}}).bytes);
  }

  // prepare_helper_ticket, launch_helper, wait_helper_connected.
  Result<HelperLink> start_and_connect(std::optional<std::function<void(Ticket&)>> change = std::nullopt) {
    prepare(target_, image_.size(), sha256_hex(image_));
    if (change) rewrite_ticket(*change);
    auto launched = launch_helper(os::path_from_utf8(helper_program()), prepared_->ticket_path);
    EXPECT_TRUE(launched) << launched.error().debug();
    if (!launched) return fail(launched.error());
    helper_ = std::move(*launched);
    WaitOptions options;
    options.connect_round = std::chrono::milliseconds(500);
    options.grace = std::chrono::milliseconds(1000);
    return wait_helper_connected(*prepared_, *helper_, std::chrono::seconds(30), options);
  }

  Result<WriteOutcome> run(HelperLink& link, const std::vector<InjectFileMsg>& files = {},
                           std::string token = {}) {
    return run_write_pipeline(
        archive_, image_.size(), sha256_hex(image_), token.empty() ? prepared_->token : token, link,
        [&](std::uint64_t n) {
          written_.push_back(n);
          if (on_written_) on_written_(n);
        },
        [&](std::uint64_t n) { verified_.push_back(n); }, files, [&] { ++inject_steps_; });
  }

  // The helper's exit code, waited for up to 20 s.
  std::optional<std::int32_t> helper_exit() {
    if (helper_->exit_code) return helper_->exit_code;
    for (int i = 0; i < 400 && helper_->process; ++i) {
      if (auto code = helper_->process->poll_exit()) return code;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  std::string image_;
  fs::path archive_;
  std::optional<HelperProcess> helper_;
  std::vector<std::uint64_t> written_, verified_;
  std::function<void(std::uint64_t)> on_written_;
  int inject_steps_ = 0;
};

TEST_F(PipelineE2E, WritesAZipImageIntoTheFileTarget) {
  make_archive(pattern(6 * kMiB + 777));
  auto link = start_and_connect();
  ASSERT_TRUE(link) << link.error().debug();
  auto outcome = run(*link);
  ASSERT_TRUE(outcome) << outcome.error().debug();
  EXPECT_EQ(*outcome, (WriteOutcome{image_.size(), 1, 0}));
  EXPECT_EQ(written_, (std::vector<std::uint64_t>{4 * kMiB}));
  EXPECT_EQ(verified_, (std::vector<std::uint64_t>{kMiB}));
  close_pipe_handle(*link);
  remove_ticket_file(*prepared_);
  EXPECT_EQ(helper_exit(), std::optional<std::int32_t>(0));
  auto written = os::read_file(target_);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_TRUE(*written == image_);
  EXPECT_FALSE(ticket_exists());
  EXPECT_EQ(helper_log(), "");
}

TEST_F(PipelineE2E, InjectsThePresetFiles) {
  auto fat = fatfs::testing::make_image({});
  std::string image(reinterpret_cast<const char*>(fat.bytes.data()), fat.bytes.size());
  image.resize(fat.size, '\0');
  make_archive(image);
  auto link = start_and_connect();
  ASSERT_TRUE(link) << link.error().debug();
  auto outcome = run(*link, {{"network.json", "{\"wifi_ssid\":\"lab\"}"}, {"identity.json", "{}"}});
  ASSERT_TRUE(outcome) << outcome.error().debug();
  EXPECT_EQ(outcome->files, 2u);
  EXPECT_EQ(inject_steps_, 1);
  close_pipe_handle(*link);
  EXPECT_EQ(helper_exit(), std::optional<std::int32_t>(0));
}

TEST_F(PipelineE2E, WrongTokenEndsBothSides) {
  make_archive(pattern(1000));
  auto link = start_and_connect();
  ASSERT_TRUE(link) << link.error().debug();
  auto outcome = run(*link, {}, std::string(64, 'a'));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), CoreError::detail("RK-HELPER-DENIED", "token hash mismatch"));
  EXPECT_EQ(helper_exit(), std::optional<std::int32_t>(3));
  EXPECT_EQ(helper_log(), "varnel-helper: RK-HELPER-DENIED: token hash mismatch (exit=3)\n");
  EXPECT_FALSE(ticket_exists());
}

TEST_F(PipelineE2E, ExpiredTicketFailsTheWaitWithTheHelpersLog) {
  make_archive(pattern(1000));
  auto link = start_and_connect([](Ticket& t) { t.issued_at_unix -= 1000; });
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().code, "RK-HELPER-PROTOCOL");
  const std::string detail = link.error().params.at("detail");
  EXPECT_TRUE(detail.starts_with("helper exited before pipe connect; exit_code=3; ")) << detail;
  EXPECT_TRUE(detail.ends_with("; helper_log_tail=varnel-helper: RK-HELPER-PROTOCOL: ticket expired (exit=3)"))
      << detail;
  EXPECT_FALSE(ticket_exists());
}

TEST_F(PipelineE2E, AStreamThatIsNotTheImageIsCancelled) {
  make_archive(pattern(3 * kMiB));
  auto link = start_and_connect();
  ASSERT_TRUE(link) << link.error().debug();
  auto outcome = run_write_pipeline(archive_, image_.size(), std::string(64, 'e'), prepared_->token, *link, {}, {}, {}, {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(helper_exit(), std::optional<std::int32_t>(3));
  EXPECT_EQ(helper_log(), "varnel-helper: RK-WIZARD-STATE: cancelled by client (exit=3)\n");
}

TEST_F(PipelineE2E, HelperKilledMidTransfer) {
  make_archive(pattern(12 * kMiB));
  auto link = start_and_connect();
  ASSERT_TRUE(link) << link.error().debug();
  ASSERT_TRUE(link->server_pid());
  on_written_ = [&](std::uint64_t) { e2e::kill_process(*link->server_pid()); };
  auto outcome = run(*link);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "RK-HELPER-PROTOCOL") << outcome.error().debug();
  auto code = helper_exit();
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_NE(*code, 3);
  EXPECT_EQ(helper_log(), "");
}

TEST_F(PipelineE2E, DirectoryAndLinkTargetsAreRefused) {
  make_archive(pattern(1000));
  std::error_code ec;
  fs::create_directory(work_ / "dir", ec);
  target_ = work_ / "dir";
  auto link = start_and_connect();
  ASSERT_TRUE(link) << link.error().debug();
  auto outcome = run(*link);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().code == "RK-WRITE-IO" || outcome.error().code == "RK-HELPER-DENIED");
  EXPECT_EQ(helper_exit(), std::optional<std::int32_t>(3));
  EXPECT_TRUE(fs::is_directory(work_ / "dir", ec));

  make_link_target(work_ / "link", work_ / "precious");
  if (IsSkipped()) return;
  target_ = work_ / "link";
  auto second = start_and_connect();
  ASSERT_TRUE(second) << second.error().debug();
  auto refused = run(*second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::detail("RK-HELPER-DENIED", "filetest target is not a regular file"));
  EXPECT_EQ(helper_exit(), std::optional<std::int32_t>(3));
  EXPECT_EQ(os::read_file(work_ / "precious").value(), "keep");
  EXPECT_FALSE(ticket_exists());
}

// The helper fails part way while the application is still sending (its target runs out of
// room): the application reads the helper's own answer, not the broken pipe the helper leaves
// when it ends, and the helper's log says the same. VARNEL_E2E_FULL_VOLUME names a folder whose
// "target.img" lies on a volume of 2.5 MiB of its own, full inside the third data frame while the
// application sends the fourth; tests/e2e/full_volume.sh makes one (as root, in a mount namespace
// of its own) and runs the test program with it, natively or under wine. Each run twice: where the
// helper's answer meets the next send differs from run to run.
TEST_F(PipelineE2E, AFullTargetIsTheCauseTheApplicationReads) {
  std::string folder = os::env_text("VARNEL_E2E_FULL_VOLUME").value_or("");
  if (folder.empty()) GTEST_SKIP() << "VARNEL_E2E_FULL_VOLUME not set (tests/e2e/full_volume.sh sets it); skipped";
#ifdef _WIN32
  if (folder.starts_with("/")) folder = "Z:" + folder;  // the folder as wine sees it
#endif
  work_ = os::path_from_utf8(folder);
  target_ = work_ / "target.img";
  make_archive(pattern(8 * kMiB));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("run " + std::to_string(round));
    auto link = start_and_connect();
    ASSERT_TRUE(link) << link.error().debug();
    auto outcome = run(*link);
    close_pipe_handle(*link);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, "RK-WRITE-IO") << outcome.error().debug();
    const std::string detail = outcome.error().params.count("detail") ? outcome.error().params.at("detail") : "";
    EXPECT_TRUE(detail.starts_with("write: ")) << outcome.error().debug();
    EXPECT_EQ(helper_exit(), std::optional<std::int32_t>(3));
    EXPECT_EQ(helper_log(), "varnel-helper: RK-WRITE-IO: " + detail + " (exit=3)\n");
    std::error_code ec;
    fs::remove(helper_log_path(prepared_->ticket_path), ec);
    remove_ticket_file(*prepared_);
  }
}

}  // namespace
}  // namespace varnel
