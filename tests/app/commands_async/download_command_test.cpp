/*
 * Runs download_and_verify against a test HTTP server holding one zip, then checks the answer, the
 * events, the log lines and the wizard left behind. The fixture builds the image, its zip and a
 * catalog entry that matches both, so an unchanged entry downloads and verifies. A test bends the
 * entry, the state or the free-space hook and then calls run(). Changes to the entry must come
 * before load_catalog(), which puts it where the command looks for it. The working folder reaches
 * the command through the VARNEL_CACHE environment variable, which the whole process shares, so
 * these tests cannot overlap within one process.
 */
#include "commands/download_command.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "async_fixture.hpp"
#include "digest/sha256.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "wizard/wizard_ops.hpp"

namespace varnel::app {
namespace {

namespace fs = std::filesystem;
using testing::Event;
using testing::RecordingApp;
using ::varnel::testing::HttpTestServer;
using ::varnel::testing::LogMark;
using ::varnel::testing::Route;

class DownloadCommand : public ::testing::Test {
 public:
  void SetUp() override {
    testing::set_env("VARNEL_CACHE", os::path_to_utf8(work_.path()));
    image_ = std::string(200000, '\0');
    // Only the low byte is kept. i * 7 alone would repeat every 256 bytes; i / 1000 shifts the
    // pattern after each thousand, so byte 1000 is 7001 mod 256 = 89 instead of 88.
    for (std::size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<char>(i * 7 + i / 1000);
    zip_ = ::varnel::testing::build_zip({{"os.img", image_}}).bytes;
    server_.set("/os.zip", Route{.body = zip_});
    entry_.kind = "os";
    entry_.file = "os.zip";
    entry_.url = server_.url("/os.zip");
    entry_.sha256 = sha256_hex(zip_);
    entry_.size_bytes = zip_.size();
    entry_.uncompressed_bytes = image_.size();
    entry_.uncompressed_sha256 = sha256_hex(image_);
    // One tebibyte is reported free, so the space check does not depend on the machine the tests
    // run on.
    tools_.free_space = [](const fs::path&) -> os::IoResult<std::uint64_t> { return std::uint64_t{1} << 40; };
  }
  void TearDown() override { testing::unset_env("VARNEL_CACHE"); }

  void load_catalog() { state_.catalog = testing::one_image_catalog("raspberry-pi-5-4gb", entry_); }
  void select_all() {
    load_catalog();
    testing::select(state_, "raspberry-pi-5-4gb", testing::usb_disk("PhysicalDrive1", "/dev/sdb", 32'000'000'000));
  }
  bool wizard_of_verified() { return testing::wizard_of(state_).image_verified; }
  Result<Wizard> run(const std::string& kind = "os") {
    return download_and_verify(state_, app_, runtime_, kind, tools_);
  }

  ::varnel::testing::TempDir work_{"varnel-dlcmd"};
  HttpTestServer server_;
  std::string image_, zip_;
  ImageEntry entry_;
  AppState state_;
  RecordingApp app_;
  testing::InlineRuntime runtime_;
  DownloadTools tools_;
};

TEST_F(DownloadCommand, DownloadsVerifiesAndMovesTheWizardToTheWrite) {
  select_all();
  LogMark mark;
  auto w = run();
  ASSERT_TRUE(w) << w.error().debug();
  EXPECT_TRUE(w->image_verified);
  EXPECT_EQ(w->step, WizardStep::write);
  EXPECT_EQ(os::read_file(work_.path() / "os.zip").value(), zip_);

  auto events = app_.events();
  ASSERT_GE(events.size(), 2u);
  const std::string size = std::to_string(zip_.size());
  EXPECT_EQ(events.front().name, "image-download-progress");
  // Only the end of the payload is compared, because the byte count in the first report depends on
  // how the data arrives.
  EXPECT_TRUE(events.front().payload.ends_with(R"(,"phase":"download","total":)" + size + "}")) << events.front().payload;
  EXPECT_EQ(events.back(), (Event{"image-download-progress",
                                  R"({"downloaded":)" + size + R"(,"phase":"verify","total":)" + size + "}"}));
  // The download phase reports its full size before the verify event that closes the list.
  EXPECT_EQ(events[events.size() - 2].payload,
            R"({"downloaded":)" + size + R"(,"phase":"download","total":)" + size + "}");
  // Download events come only when the percent changes: at most 101 values from 0 to 100, plus the
  // one verify event, makes 102.
  EXPECT_LE(events.size(), 102u);

  auto lines = mark.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front().event, "download.command_start");
  EXPECT_EQ(lines.front().fields,
            (std::vector<std::pair<std::string, std::string>>{{"model", "raspberry-pi-5-4gb"}, {"file", "os.zip"}}));
  EXPECT_EQ(lines.back().event, "download.command_done");
  auto names = mark.events();
  EXPECT_NE(std::find(names.begin(), names.end(), "verify.done"), names.end());
}

TEST_F(DownloadCommand, RefusalsBeforeTheDownloadLogNothing) {
  struct Case {
    const char* what;
    std::function<void(DownloadCommand&)> setup;
    std::string kind;
    CoreError expected;
  };
  // The first case lacks both catalog and model and still answers RK-CATALOG-BAD, which fixes the
  // order: the catalog is looked at before the model.
  const CoreError catalog_bad = CoreError::make("RK-CATALOG-BAD");
  const std::vector<Case> cases = {
      {"no catalog, no model", [](DownloadCommand&) {}, "os", catalog_bad},
      {"no model", [](DownloadCommand& t) { t.load_catalog(); }, "os", CoreError::make("RK-WIZARD-STATE")},
      {"model not in catalog",
       [](DownloadCommand& t) {
         // The wizard names a model that the catalog just loaded does not list, so the lookup
         // fails although both are present.
         t.load_catalog();
         t.state_.wizard->wizard.model_id = "raspberry-pi-5-8gb";
       },
       "os", catalog_bad},
      {"no image of that kind", [](DownloadCommand& t) { t.select_all(); }, "firmware", catalog_bad},
  };
  for (const auto& c : cases) {
    // The catalog and the wizard cell are replaced for each case, otherwise a model picked by one
    // case would still be set in the next.
    state_.catalog.reset();
    state_.wizard = std::make_shared<WizardCell>();
    c.setup(*this);
    LogMark mark;
    auto w = run(c.kind);
    ASSERT_FALSE(w) << c.what;
    EXPECT_EQ(w.error(), c.expected) << c.what;
    // Not even download.command_start may appear, so these refusals have to come before that line
    // is logged.
    EXPECT_TRUE(mark.lines().empty()) << c.what;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadCommand, FileFieldMustBeABareNameThatStaysInTheFolder) {
  // The list covers the empty name, the dot names, both kinds of separator, a drive prefix and
  // Windows device names. They are refused on every platform, since the test has no platform
  // condition. The URL stays valid throughout, so the file field alone causes the refusal.
  for (std::string file : {"", ".", "..", "../os.zip", "sub/os.zip", "sub\\os.zip", "C:os.zip", "CON", "nul.zip"}) {
    entry_.file = file;
    select_all();
    LogMark mark;
    auto w = run();
    ASSERT_FALSE(w) << file;
    EXPECT_EQ(w.error(), CoreError::make("RK-CATALOG-BAD").with_param("detail", "bad file field: " + file));
    EXPECT_TRUE(mark.lines().empty());
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadCommand, SpaceNeedIsTheSizeAndAFifth) {
  select_all();
  // The fifth is a whole-number division: a zip of 1004 bytes would need 1004 + 200 = 1204.
  const std::uint64_t need = zip_.size() + zip_.size() / 5;
  std::uint64_t free = need - 1;
  // The hook holds a reference to free, so the assignment further down changes what the second run
  // sees.
  tools_.free_space = [&free](const fs::path&) -> os::IoResult<std::uint64_t> { return free; };
  LogMark mark;
  auto refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::make("RK-DL-SPACE")
                                 .with_param("need_bytes", std::to_string(need))
                                 .with_param("avail_bytes", std::to_string(need - 1)));
  // The space check runs after the start line is logged, so unlike the catalog refusals it leaves
  // a start and a fail line.
  EXPECT_EQ(mark.events(), (std::vector<std::string>{"download.command_start", "download.command_fail"}));
  EXPECT_FALSE(wizard_of_verified());
  // Exactly the needed amount is enough; one byte less was refused above.
  free = need;
  EXPECT_TRUE(run());
}

TEST_F(DownloadCommand, FailedChecksLeaveTheWizardAndAreLogged) {
  struct Case {
    std::function<void(ImageEntry&)> damage;
    std::string code;
  };
  // The first case breaks the hash of the zip. The second leaves that hash right, so the download
  // passes its own check and only the unpacked image is found wrong, which has a code of its own.
  const std::vector<Case> cases = {
      {[](ImageEntry& e) { e.sha256 = std::string(64, 'a'); }, "RK-DL-HASH"},
      {[](ImageEntry& e) { e.uncompressed_sha256 = std::string(64, 'b'); }, "RK-IMAGE-HASH"},
  };
  for (const auto& c : cases) {
    // Running SetUp again gives entry_ its right hashes back before the next damage. The working
    // folder and state_ carry over from the case before.
    SetUp();
    c.damage(entry_);
    select_all();
    LogMark mark;
    auto w = run();
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().code, c.code) << w.error().debug();
    auto lines = mark.lines("download");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().event, "download.command_fail");
    EXPECT_EQ(lines.back().fields.at(0), (std::pair<std::string, std::string>{"code", c.code}));
    EXPECT_FALSE(wizard_of_verified());
    EXPECT_EQ(testing::wizard_of(state_).step, WizardStep::download);
  }
}

TEST_F(DownloadCommand, WithoutAMediumTheImageIsStillDownloaded) {
  load_catalog();
  // The model is set directly because testing::select would choose a medium as well.
  state_.wizard->wizard.model_id = "raspberry-pi-5-4gb";
  LogMark mark;
  auto w = run();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), CoreError::detail("RK-WIZARD-STATE", "no media selected"));
  // The download itself ends well and is logged as done; the error comes afterwards, when the
  // wizard is to be moved on without a medium.
  EXPECT_EQ(mark.lines("download").back().event, "download.command_done");
  EXPECT_EQ(app_.events().back().payload.find(R"("phase":"verify")") != std::string::npos, true);
}

TEST_F(DownloadCommand, ASecondDownloadToTheSameFileIsRefusedWhileTheFirstRuns) {
  select_all();
  std::promise<void> second_done;
  std::promise<void> first_inside;
  auto second_finished = second_done.get_future().share();
  // The first call signals that it is inside and then waits, which holds the first download open.
  // Later calls must pass straight through, because setting the first_inside promise twice would
  // throw.
  tools_.free_space = [&, calls = 0](const fs::path&) mutable -> os::IoResult<std::uint64_t> {
    if (++calls == 1) {
      first_inside.set_value();
      second_finished.wait();
    }
    return std::uint64_t{1} << 40;
  };
  auto first = std::async(std::launch::async, [&] { return run(); });
  // Waiting here makes sure the first download is under way before the second asks for the same
  // file.
  first_inside.get_future().wait();
  auto second = download_and_verify(state_, app_, runtime_, "os", tools_);
  // The first download is released before any assertion. If ASSERT_FALSE left the test earlier,
  // the destructor of the std::async future would wait for a task that never ends.
  second_done.set_value();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), CoreError::detail("RK-DL-IO", "a download to os.zip is already running"));
  auto w = first.get();
  ASSERT_TRUE(w) << w.error().debug();
  // Once the first has ended, the file may be fetched again.
  EXPECT_TRUE(run());
}

TEST_F(DownloadCommand, ATaskThatThrowsAnswersTheFixedCode) {
  select_all();
  tools_.free_space = [](const fs::path&) -> os::IoResult<std::uint64_t> { throw std::runtime_error("boom"); };
  LogMark mark;
  auto w = run();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), CoreError::detail("RK-DL-IO", "boom"));
  // The exception text becomes the detail of the error. No command_fail line follows the start
  // line, unlike a failure that is returned.
  EXPECT_EQ(mark.events(), (std::vector<std::string>{"download.command_start"}));
}

#ifndef _WIN32
// A working folder refused at start (here: a link to the real one) gets no download: nothing is
// asked of the server and nothing is written where the link points.
TEST_F(DownloadCommand, ARefusedWorkingFolderGetsNoDownload) {
  select_all();
  ::varnel::testing::TempDir elsewhere("varnel-dlcmd-link");
  const fs::path link = elsewhere.path() / "cache";
  // The link leads to work_, so anything written through it would show up in that folder, which
  // has to be empty at the end.
  fs::create_directory_symlink(work_.path(), link);
  testing::set_env("VARNEL_CACHE", link.string());
  auto w = run();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), CoreError::detail("RK-DL-IO", "working folder " + link.string() + " refused: it is a symbolic link"))
      << w.error().debug();
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(fs::is_empty(work_.path()));
  EXPECT_FALSE(wizard_of_verified());
  EXPECT_TRUE(app_.events().empty());
}
#endif

}  // namespace
}  // namespace varnel::app
