// A verified image belongs to the model it was downloaded for. A download that ends after the
// user picked another board must not make that board's image count as verified, and the write
// must check model, medium and verified image together when it begins.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "async_fixture.hpp"
#include "commands/download_command.hpp"
#include "commands/wizard_commands.hpp"
#include "commands/write_command.hpp"
#include "digest/sha256.hpp"
#include "os/file.hpp"
#include "support/gate.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace varnel::app {
namespace {

namespace fs = std::filesystem;
using ::varnel::testing::Gate;
using ::varnel::testing::HttpTestServer;
using ::varnel::testing::LogMark;
using ::varnel::testing::Route;

constexpr const char* kModelA = "raspberry-pi-5-4gb";
constexpr const char* kModelB = "raspberry-pi-5-8gb";


class LateDownload : public ::testing::Test {
 public:
  void SetUp() override {
    testing::set_env("VARNEL_CACHE", os::path_to_utf8(work_.path()));
    testing::set_env("VARNEL_HELPER", os::path_to_utf8(work_.path() / "no-such-helper"));
    const std::string image(50000, 'A');
    const std::string zip = ::varnel::testing::build_zip({{"os.img", image}}).bytes;
    server_.set("/a.zip", Route{.body = zip});
    ImageEntry a{.kind = "os", .file = "a.zip", .url = server_.url("/a.zip"), .sha256 = sha256_hex(zip),
                 .size_bytes = zip.size(), .uncompressed_bytes = image.size(),
                 .uncompressed_sha256 = sha256_hex(image)};
    ImageEntry b = a;
    b.file = "b.zip";
    b.url = server_.url("/b.zip");
    b.uncompressed_sha256 = std::string(64, 'b');
    Catalog catalog = testing::one_image_catalog(kModelA, a);
    catalog.models.push_back(testing::one_image_catalog(kModelB, b).models.front());
    state_.catalog = std::move(catalog);
    // An older file of B's name lies in the working folder.
    std::ofstream(work_.path() / "b.zip", std::ios::binary) << "stale";
    disks_.devices = {testing::usb_disk("PhysicalDrive1", "/dev/sdb", 32'000'000'000)};
    download_tools_.free_space = [](const fs::path&) -> os::IoResult<std::uint64_t> { return std::uint64_t{1} << 40; };
    write_tools_.disks = disks_.factory();
  }
  void TearDown() override {
    testing::unset_env("VARNEL_CACHE");
    testing::unset_env("VARNEL_HELPER");
  }

  void pick(const char* model) {
    ASSERT_TRUE(wizard_select_model(state_, model));
    ASSERT_TRUE(wizard_select_media(state_, disks_.factory(), "PhysicalDrive1"));
  }

  // Downloads A's image; `meanwhile` runs while the download is held at its check, and the
  // download's answer is given once it has gone on.
  Result<Wizard> download_with(const std::function<void()>& meanwhile) {
    pick(kModelA);
    Gate gate;
    app_.on_event = [&](const testing::Event& e) {
      if (e.payload.find(R"("phase":"verify")") != std::string::npos) gate.hold_here();
    };
    auto download = std::async(std::launch::async,
                               [&] { return download_and_verify(state_, app_, runtime_, "os", download_tools_); });
    // Without the hold the download answers at once and the assertions after say what it did.
    EXPECT_TRUE(gate.wait_arrived(1)) << "the download never reached its check";
    meanwhile();
    gate.open();
    auto answered = download.get();
    app_.on_event = nullptr;
    return answered;
  }

  ::varnel::testing::TempDir work_{"varnel-late"};
  HttpTestServer server_;
  testing::ListedDisks disks_;
  AppState state_;
  testing::RecordingApp app_;
  testing::InlineRuntime runtime_;
  DownloadTools download_tools_;
  WriteTools write_tools_;
};

TEST_F(LateDownload, ADownloadEndingAfterAnotherPickVerifiesNothing) {
  // The same medium again, for another board.
  auto answered = download_with([&] { pick(kModelB); });
  ASSERT_TRUE(answered) << answered.error().debug();
  EXPECT_EQ(answered->model_id, kModelB);
  ASSERT_FALSE(answered->image_verified) << "B's image was never downloaded";
  const Wizard now = testing::wizard_of(state_);
  ASSERT_FALSE(now.image_verified);
  EXPECT_EQ(now.step, WizardStep::download);

  LogMark mark;
  auto write = write_execute(state_, app_, runtime_, false, write_tools_);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), CoreError::detail("RK-WIZARD-STATE", "image not verified (IL-12)"));
  EXPECT_EQ(mark.events("write"), std::vector<std::string>{});
  EXPECT_FALSE(testing::wizard_of(state_).write_active);

  // Picking A again and downloading it once more verifies A.
  pick(kModelA);
  auto again = download_and_verify(state_, app_, runtime_, "os", download_tools_);
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_TRUE(again->image_verified);
}

// The other model is picked and its medium not yet: the late download is no failure either.
TEST_F(LateDownload, ADownloadEndingWhileAnotherPickAwaitsItsMediumIsNoFailure) {
  auto answered = download_with([&] { ASSERT_TRUE(wizard_select_model(state_, kModelB)); });
  ASSERT_TRUE(answered) << answered.error().debug();
  EXPECT_EQ(answered->model_id, kModelB);
  EXPECT_FALSE(answered->image_verified);
  EXPECT_FALSE(testing::wizard_of(state_).image_verified);
}

}  // namespace
}  // namespace varnel::app
