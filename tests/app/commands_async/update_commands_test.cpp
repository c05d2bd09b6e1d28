/*
 * Drives update_check and update_install with fake tools, so nothing is fetched and no installer
 * is started. A check that finds a newer release keeps it in state_.pending_update; an install
 * works from that offer, downloads, then starts the installer, and the offer has to be there again
 * after any failure. The fakes record what they are given and answer from next_check_,
 * download_ok_ and install_ok_, which a test flips between calls. An install needs a check before
 * it, since without an offer it is refused.
 */
#include "commands/update_commands.hpp"

#include <gtest/gtest.h>

#include "async_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "update/download_hosts.hpp"

namespace varnel::app {
namespace {

namespace fs = std::filesystem;
using ::varnel::testing::LogMark;

// The version goes into both the manifest and the check result. The caller sets available
// separately, as nothing here compares the version with the current one, 0.5.3.
update::PendingUpdate offer(const std::string& version, bool available) {
  update::PendingUpdate p;
  p.manifest.version = version;
  p.manifest.files["windows-x86_64-msi"] = {"https://download.corvane.com/v.msi", std::string(64, 'a'), 10};
  p.check.available = available;
  p.check.current_version = "0.5.3";
  p.check.latest_version = version;
  return p;
}

TEST(UpdaterEndpoint, BlankMeansTheBuiltInAddressAndAnythingElseIsKeptAsSet) {
  testing::unset_env("VARNEL_UPDATER_ENDPOINT");
  EXPECT_EQ(updater_endpoint(), update::kReleaseManifestUrl);
  // A value of only spaces and tabs counts as not set.
  testing::set_env("VARNEL_UPDATER_ENDPOINT", " \t ");
  EXPECT_EQ(updater_endpoint(), update::kReleaseManifestUrl);
  // Blanks around a real address are kept, so trimming serves only to decide whether the value is
  // blank.
  testing::set_env("VARNEL_UPDATER_ENDPOINT", " http://127.0.0.1:1/latest.json ");
  EXPECT_EQ(updater_endpoint(), " http://127.0.0.1:1/latest.json ");
  testing::unset_env("VARNEL_UPDATER_ENDPOINT");
}

class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::set_env("VARNEL_CACHE", os::path_to_utf8(work_.path()));
    tools_.check = [this](std::string_view url, std::string_view version) -> Result<update::PendingUpdate> {
      seen_version_ = std::string(version);
      return next_check_;
    };
    tools_.download = [this](const update::UpdateManifest& m, const update::UpdateCheck&, const fs::path& dir,
                             const update::InstallerProgress& progress) -> Result<fs::path> {
      downloaded_versions_.push_back(m.version);
      download_dir_ = dir;
      // Three reports give two events, because the second 5 of 10 is still 50 percent. They come
      // before the failure switch is read, so a failed download emits them too.
      progress(0, 10);
      progress(5, 10);
      progress(5, 10);
      if (!download_ok_) return fail("RK-DL-STALL", "stalled");
      return dir / "v.msi";
    };
    tools_.install = [this](const fs::path& p) -> Status {
      installed_ = p;
      if (!install_ok_) return fail("RK-UPD-INSTALL", "cannot start");
      return {};
    };
  }
  void TearDown() override { testing::unset_env("VARNEL_CACHE"); }

  // The offer has a mutex of its own, which has to be held even for this short look.
  bool pending() {
    std::lock_guard lock(state_.pending_update_mutex);
    return state_.pending_update.has_value();
  }

  ::varnel::testing::TempDir work_{"varnel-updcmd"};
  AppState state_;
  testing::RecordingApp app_;
  testing::InlineRuntime runtime_;
  UpdateTools tools_;
  Result<update::PendingUpdate> next_check_ = offer("0.6.0", true);
  std::string seen_version_;
  std::vector<std::string> downloaded_versions_;
  fs::path download_dir_, installed_;
  bool download_ok_ = true, install_ok_ = true;
};

TEST_F(UpdateCommands, CheckKeepsANewerReleaseAndDropsItWhenCurrent) {
  LogMark mark;
  auto check = update_check(state_, runtime_, tools_);
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->available);
  // The version handed to the check has to be the running program's own, not the one in the offer.
  EXPECT_EQ(seen_version_, kVersionText);
  EXPECT_TRUE(pending());

  next_check_ = fail("RK-NET-OFFLINE", "offline");  // a failed check keeps the offer
  EXPECT_EQ(update_check(state_, runtime_, tools_).error().code, "RK-NET-OFFLINE");
  EXPECT_TRUE(pending());

  // A check that succeeds and finds nothing newer clears the offer, whereas the failed check above
  // left it alone.
  next_check_ = offer("0.5.3", false);
  ASSERT_TRUE(update_check(state_, runtime_, tools_));
  EXPECT_FALSE(pending());
  auto lines = mark.lines("update");
  // Three checks ran but only two lines are expected: the failed one logs no availability.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].fields, (std::vector<std::pair<std::string, std::string>>{{"available", "true"}}));
  EXPECT_EQ(lines[1].fields, (std::vector<std::pair<std::string, std::string>>{{"available", "false"}}));
  EXPECT_EQ(update_install(state_, app_, runtime_, tools_).error(),
            CoreError::detail("RK-UPD-NOFILE", "no pending update; run update_check first"));
}

TEST_F(UpdateCommands, ACheckTaskThatThrowsAnswersTheFixedCode) {
  tools_.check = [](std::string_view, std::string_view) -> Result<update::PendingUpdate> {
    throw std::runtime_error("lost");
  };
  // An exception from the check becomes a returned error with a fixed code and the exception text
  // as its detail.
  EXPECT_EQ(update_check(state_, runtime_, tools_).error(), CoreError::detail("RK-UPD-MANIFEST", "lost"));
}

TEST_F(UpdateCommands, InstallLaunchesOnceAndPutsTheOfferBackOnEveryFailure) {
  ASSERT_TRUE(update_check(state_, runtime_, tools_));

  // The attempts fail one stage later each time: first the download, then the start of the
  // installer, then neither. Each builds on the offer that the one before left in place.
  download_ok_ = false;
  EXPECT_EQ(update_install(state_, app_, runtime_, tools_).error().code, "RK-DL-STALL");
  EXPECT_TRUE(pending());
  download_ok_ = true;
  install_ok_ = false;
  EXPECT_EQ(update_install(state_, app_, runtime_, tools_).error().code, "RK-UPD-INSTALL");
  EXPECT_TRUE(pending());
  install_ok_ = true;
  auto launched = update_install(state_, app_, runtime_, tools_);
  ASSERT_TRUE(launched) << launched.error().debug();
  EXPECT_EQ(*launched, "launched");
  EXPECT_EQ(download_dir_, work_.path() / "update");
  EXPECT_EQ(installed_, work_.path() / "update" / "v.msi");
  // Success uses the offer up, so the next install is refused for lack of one.
  EXPECT_FALSE(pending());
  EXPECT_EQ(update_install(state_, app_, runtime_, tools_).error().code, "RK-UPD-NOFILE");
  // Each of the three attempts downloads anew, even the one after a download that had worked. The
  // fourth call adds nothing because it is refused before the download.
  EXPECT_EQ(downloaded_versions_, (std::vector<std::string>{"0.6.0", "0.6.0", "0.6.0"}));
  // Each installer download has its own percent cell: 0 and 50 per attempt.
  auto events = app_.events("update-progress");
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].payload, R"({"downloaded":0,"total":10})");
  EXPECT_EQ(events[1].payload, R"({"downloaded":5,"total":10})");
}

TEST_F(UpdateCommands, InstallIsRefusedWhileAWriteIsActive) {
  ASSERT_TRUE(update_check(state_, runtime_, tools_));
  // The flag is set by hand; no write has to run for the refusal. It comes before the download, as
  // the empty list of downloaded versions shows.
  state_.wizard->wizard.write_active = true;
  EXPECT_EQ(update_install(state_, app_, runtime_, tools_).error(),
            CoreError::detail("RK-UPD-INSTALL", "a write is active; install the update after it has ended"));
  EXPECT_TRUE(pending());
  EXPECT_TRUE(downloaded_versions_.empty());

  // A write that begins while the installer downloads stops the start as well.
  state_.wizard->wizard.write_active = false;
  // The fixture's fake is copied first, because the replacement calls it; calling tools_.download
  // from inside the replacement would call itself without end.
  auto download = tools_.download;
  tools_.download = [&](const auto& m, const auto& c, const auto& d, const auto& p) {
    // The write becomes active after the first look at the flag has passed, so only a second look
    // between the download and the start of the installer can catch it.
    state_.wizard->wizard.write_active = true;
    return download(m, c, d, p);
  };
  EXPECT_EQ(update_install(state_, app_, runtime_, tools_).error().code, "RK-UPD-INSTALL");
  EXPECT_TRUE(installed_.empty());
  EXPECT_TRUE(pending());
}

TEST_F(UpdateCommands, AnInstallTaskThatThrowsPutsTheOfferBack) {
  ASSERT_TRUE(update_check(state_, runtime_, tools_));
  tools_.download = [](const auto&, const auto&, const auto&, const auto&) -> Result<fs::path> {
    throw std::runtime_error("gone");
  };
  // The exception has to be turned into an error at a point where the offer can still be put back,
  // or it would be lost with the task.
  EXPECT_EQ(update_install(state_, app_, runtime_, tools_).error(), CoreError::detail("RK-UPD-INSTALL", "gone"));
  EXPECT_TRUE(pending());
}

#ifndef _WIN32
// A working folder refused at start (here: a link to the real one) gets no installer, and the
// offer stays for a later try.
TEST_F(UpdateCommands, ARefusedWorkingFolderGetsNoInstaller) {
  // The check runs before the folder is changed, so there is an offer that the refusal could lose.
  ASSERT_TRUE(update_check(state_, runtime_, tools_));
  ::varnel::testing::TempDir elsewhere("varnel-updcmd-link");
  const fs::path link = elsewhere.path() / "cache";
  fs::create_directory_symlink(work_.path(), link);
  testing::set_env("VARNEL_CACHE", link.string());
  EXPECT_EQ(update_install(state_, app_, runtime_, tools_).error(),
            CoreError::detail("RK-DL-IO", "working folder " + link.string() + " refused: it is a symbolic link"));
  EXPECT_TRUE(downloaded_versions_.empty());
  EXPECT_TRUE(installed_.empty());
  EXPECT_TRUE(pending());
}
#endif

}  // namespace
}  // namespace varnel::app
