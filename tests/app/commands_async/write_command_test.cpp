// The write command up to the helper: every check before a helper starts, the refusals, and the
// end of a write that fails to start. The write through the real helper is in tests/e2e.
#include "commands/write_command.hpp"

#include <gtest/gtest.h>

#include "async_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "wizard/wizard_ops.hpp"

namespace varnel::app {
namespace {

namespace fs = std::filesystem;
using ::varnel::testing::LogMark;

// SetUp builds a state that passes the checks up to the start of the helper: a disk that is listed
// and chosen, a catalog with one os image, and a wizard that holds that image as verified. Each
// test spoils one part of it. Unspoiled, a write gets as far as the helper and fails there.
class WriteCommand : public ::testing::Test {
 public:
  void SetUp() override {
    testing::set_env("VARNEL_CACHE", os::path_to_utf8(work_.path()));
    // The path names a file that does not exist, so no helper can start and no disk is touched.
    testing::set_env("VARNEL_HELPER", os::path_to_utf8(work_.path() / "no-such-helper"));
    disk_ = testing::usb_disk("PhysicalDrive1", "/dev/sdb", 32'000'000'000);
    disks_.devices = {disk_};
    ImageEntry e;
    e.kind = "os";
    e.file = "os.zip";
    e.url = "https://download.corvane.com/os.zip";
    e.sha256 = std::string(64, '1');
    // The sizes differ on purpose in kind: 1000 is the zip, 4096 the unpacked image, and the log
    // line of a begun write shows the second.
    e.size_bytes = 1000;
    e.uncompressed_bytes = 4096;
    e.uncompressed_sha256 = std::string(64, '2');
    state_.catalog = testing::one_image_catalog(model_, e);
    testing::select(state_, model_, disk_);
    state_.wizard->wizard.image_verified = true;
    // The verified image is kept with its model, file and unpacked hash. The flag alone is not
    // enough: a case below changes the hash in the catalog and the write is refused although the
    // flag is still set.
    state_.wizard->wizard.verified_image = VerifiedImage{model_, e.file, e.uncompressed_sha256};
    state_.wizard->wizard.step = WizardStep::write;
    tools_.disks = disks_.factory();
  }
  void TearDown() override {
    testing::unset_env("VARNEL_CACHE");
    testing::unset_env("VARNEL_HELPER");
  }
  Result<Wizard> run(bool force = false) { return write_execute(state_, app_, runtime_, force, tools_); }
  // A refused or failed write must leave no file in the working folder whose name begins with
  // "ticket-".
  bool tickets_left() const {
    for (const auto& f : fs::directory_iterator(work_.path())) {
      if (f.path().filename().string().starts_with("ticket-")) return true;
    }
    return false;
  }

  ::varnel::testing::TempDir work_{"varnel-wrcmd"};
  std::string model_ = "raspberry-pi-5-4gb";
  Device disk_;
  testing::ListedDisks disks_;
  AppState state_;
  testing::RecordingApp app_;
  testing::InlineRuntime runtime_;
  WriteTools tools_;
};

TEST_F(WriteCommand, RefusalsBeforeAnyHelperStarts) {
  using Events = std::vector<std::string>;
  struct Case {
    const char* what;
    std::function<void(WriteCommand&)> setup;
    bool force;
    CoreError expected;
    Events logged;
  };
  // The logged column tells the stages apart. Refusals over the medium, its listing or its
  // identity log write.precheck_fail; those over model, catalog, image or an active write do not.
  // Force does not lift the medium refusals it is tried with here, nor the need for a verified
  // image, where the bypass line is logged and the write is refused all the same.
  const std::vector<Case> cases = {
      {"no model", [](WriteCommand& t) { t.state_.wizard->wizard.model_id.reset(); }, false,
       CoreError::make("RK-WIZARD-STATE"), {}},
      {"no medium", [](WriteCommand& t) { t.state_.wizard->wizard.media_position_id.reset(); }, false,
       CoreError::make("RK-WIZARD-STATE"), {}},
      {"board without a media write",
       [](WriteCommand& t) {
         // Wizard and catalog are renamed together, so the model is still found and the refusal
         // comes from its tier, not from the catalog.
         t.state_.wizard->wizard.model_id = "raspberry-pi-zero-2w";
         t.state_.catalog->models[0].id = "raspberry-pi-zero-2w";
       },
       false, CoreError::make("RK-MODEL-TIER").with_param("model", "raspberry-pi-zero-2w"), {}},
      {"disk unplugged", [](WriteCommand& t) { t.disks_.devices.clear(); }, true,
       CoreError::detail("RK-WIZARD-STATE", "media not selectable"), {"write.precheck_fail"}},
      {"disk not removable", [](WriteCommand& t) { t.disks_.devices[0].removable = false; }, false,
       CoreError::detail("RK-WIZARD-STATE", "media not selectable"), {"write.precheck_fail"}},
      {"another card at the same position", [](WriteCommand& t) { t.disks_.devices[0].serial = "SN-0002"; }, true,
       CoreError::detail("RK-HELPER-MISMATCH",
                         "media identity changed: chosen=(Test Card Reader,SN-0001,32000000000,usb) "
                         "found=(Test Card Reader,SN-0002,32000000000,usb)"),
       {"write.precheck_fail"}},
      {"a card of another size at the same position",
       [](WriteCommand& t) { t.disks_.devices[0].capacity_bytes = 64'000'000'000; }, true,
       CoreError::detail("RK-HELPER-MISMATCH",
                         "media identity changed: chosen=(Test Card Reader,SN-0001,32000000000,usb) "
                         "found=(Test Card Reader,SN-0001,64000000000,usb)"),
       {"write.precheck_fail"}},
      {"another model at the same position", [](WriteCommand& t) { t.disks_.devices[0].model = "Other Reader"; }, true,
       CoreError::detail("RK-HELPER-MISMATCH",
                         "media identity changed: chosen=(Test Card Reader,SN-0001,32000000000,usb) "
                         "found=(Other Reader,SN-0001,32000000000,usb)"),
       {"write.precheck_fail"}},
      {"a card without a serial where one was kept",
       [](WriteCommand& t) { t.disks_.devices[0].serial.reset(); }, true,
       CoreError::detail("RK-HELPER-MISMATCH",
                         "media identity changed: chosen=(Test Card Reader,SN-0001,32000000000,usb) "
                         "found=(Test Card Reader,none,32000000000,usb)"),
       {"write.precheck_fail"}},
      {"the identity kept is of another position",
       [](WriteCommand& t) { t.state_.wizard->chosen_medium->position_id = "PhysicalDrive2"; }, true,
       CoreError::detail("RK-HELPER-MISMATCH", "no confirmed identity for media PhysicalDrive1"),
       {"write.precheck_fail"}},
      {"the same card on another bus", [](WriteCommand& t) { t.disks_.devices[0].bus = MediaBus::sd_reader; }, true,
       CoreError::detail("RK-HELPER-MISMATCH",
                         "media identity changed: chosen=(Test Card Reader,SN-0001,32000000000,usb) "
                         "found=(Test Card Reader,SN-0001,32000000000,sd_reader)"),
       {"write.precheck_fail"}},
      {"no identity kept", [](WriteCommand& t) { t.state_.wizard->chosen_medium.reset(); }, false,
       CoreError::detail("RK-HELPER-MISMATCH", "no confirmed identity for media PhysicalDrive1"),
       {"write.precheck_fail"}},
      {"no catalog", [](WriteCommand& t) { t.state_.catalog.reset(); }, false, CoreError::make("RK-CATALOG-BAD"), {}},
      {"no os image", [](WriteCommand& t) { t.state_.catalog->models[0].images[0].kind = "firmware"; }, false,
       CoreError::make("RK-CATALOG-BAD"), {}},
      {"image not verified", [](WriteCommand& t) { t.state_.wizard->wizard.image_verified = false; }, true,
       CoreError::detail("RK-WIZARD-STATE", "image not verified (IL-12)"), {"write.precheck_bypassed"}},
      {"the catalog's image is not the verified one",
       [](WriteCommand& t) { t.state_.catalog->models[0].images[0].uncompressed_sha256 = std::string(64, '3'); },
       false, CoreError::detail("RK-WIZARD-STATE", "image not verified (IL-12)"), {}},
      {"write already active", [](WriteCommand& t) { t.state_.wizard->wizard.write_active = true; }, false,
       CoreError::detail("RK-WIZARD-STATE", "write already active (IL-11)"), {}},
  };
  for (const auto& c : cases) {
    // SetUp runs again to put back the disks, the catalog, the selection and the verified image
    // that the case before spoiled. None of its own lines clears write_active, and the case that
    // sets it is the last.
    SetUp();
    c.setup(*this);
    // Taken after the case has spoiled the state, so the comparison below shows only what the
    // write itself changed, which must be nothing.
    const Wizard before = testing::wizard_of(state_);
    LogMark mark;
    auto w = run(c.force);
    ASSERT_FALSE(w) << c.what;
    EXPECT_EQ(w.error(), c.expected) << c.what << ": " << w.error().debug();
    EXPECT_EQ(mark.events("write"), c.logged) << c.what;
    EXPECT_EQ(testing::wizard_of(state_), before) << c.what;
    EXPECT_FALSE(tickets_left()) << c.what;
    EXPECT_TRUE(app_.events().empty());
  }
}

TEST_F(WriteCommand, PrecheckFailLineNamesTheSource) {
  disks_.devices.clear();
  LogMark mark;
  ASSERT_FALSE(run());
  ASSERT_EQ(mark.lines("write").size(), 1u);
  // The three fields are compared in order, with the command's name as the source and the error's
  // code and detail after it.
  EXPECT_EQ(mark.lines("write")[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                               {"source", "write_execute"},
                                               {"code", "RK-WIZARD-STATE"},
                                               {"detail", "media not selectable"}}));
}

TEST_F(WriteCommand, AHelperThatCannotStartEndsTheWriteAsFailed) {
  // These leftovers make the reset visible: once the new write has begun, neither the old success
  // nor the old byte count may survive its failure.
  state_.wizard->wizard.write_done = true;  // an earlier write succeeded
  state_.wizard->wizard.write_bytes = 7;
  LogMark mark;
  auto w = run(true);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, "RK-HELPER-PROTOCOL");
  // Only the beginning is compared, as the rest of the detail follows the temporary folder.
  EXPECT_TRUE(w.error().params.at("detail").starts_with("helper not found at ")) << w.error().debug();
  // With force, the bypass line comes first; then the write begins, and the missing helper ends
  // it. The failure is logged because the write had already begun.
  EXPECT_EQ(mark.events("write"),
            (std::vector<std::string>{"write.precheck_bypassed", "write.begin", "write.fail"}));
  EXPECT_EQ(mark.lines("write")[1].fields,
            (std::vector<std::pair<std::string, std::string>>{{"model", model_}, {"expect_bytes", "4096"}}));
  EXPECT_EQ(mark.lines("write")[2].fields.at(0).second, "RK-HELPER-PROTOCOL");
  const Wizard after = testing::wizard_of(state_);
  EXPECT_FALSE(after.write_active);
  EXPECT_FALSE(after.write_done);
  EXPECT_FALSE(after.write_phase);
  // The step stays at the write and the image stays verified, so the user can try again without
  // another download.
  EXPECT_EQ(after.step, WizardStep::write);
  EXPECT_EQ(after.write_bytes, 0u);  // begin_write reset it; no progress came
  EXPECT_TRUE(after.image_verified);
  EXPECT_FALSE(tickets_left());
}

TEST_F(WriteCommand, AModelOutsideTheRegistryIsNotTierChecked) {
  // The name has to change before SetUp runs again, because SetUp puts model_ into the catalog,
  // the selection and the verified image. A model the registry knows, such as raspberry-pi-zero-2w
  // above, can be refused for its tier; an unknown one goes on.
  model_ = "lab-board";
  SetUp();
  auto w = run();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, "RK-HELPER-PROTOCOL");  // it got as far as the helper
  // One write lists the disks once; a second listing could see another disk than the one that was
  // checked.
  EXPECT_EQ(disks_.enumerations, 1);
}

// Another pick lands while the write lists the disks (its checks run without the wizard lock):
// the write must not begin on the disk it checked while the wizard names another one.
TEST_F(WriteCommand, ASelectionChangedDuringTheChecksIsRefusedWhenTheWriteBegins) {
  const Device other = testing::usb_disk("PhysicalDrive2", "/dev/sdc", 64'000'000'000);
  disks_.devices.push_back(other);
  // The real listing is kept aside, since tools_.disks is replaced by a function that changes the
  // selection first and then lists.
  auto listed = disks_.factory();
  tools_.disks = [&](const fs::path& app_data) {
    // The hook takes the wizard's lock itself. If the command held that lock while listing, the
    // test would hang here.
    std::lock_guard lock(state_.wizard->mutex);
    EXPECT_TRUE(select_media(state_.wizard->wizard, other.position_id));
    // Position and identity change together, as in a complete new pick, so the wizard agrees with
    // itself and only differs from what the write has checked.
    state_.wizard->chosen_medium = ChosenMedium{other.position_id, other.model, other.serial, other.capacity_bytes, other.bus};
    return listed(app_data);
  };
  LogMark mark;
  auto w = run();
  ASSERT_FALSE(w);
  // The first disk is still listed and passes its checks. The refusal comes from comparing the
  // selection again when the write is to begin, and it logs no precheck line.
  EXPECT_EQ(w.error(), CoreError::detail("RK-WIZARD-STATE", "selection changed"));
  EXPECT_EQ(mark.events("write"), std::vector<std::string>{});
  EXPECT_FALSE(testing::wizard_of(state_).write_active);
  EXPECT_FALSE(tickets_left());
}

// The same position is picked again, now with another card in it, while the write lists the
// disks. Whichever card the listing saw, the write must not begin: either the card found is not
// the one the checks were made for, or the wizard no longer names the card that was checked.
TEST_F(WriteCommand, TheSamePositionRepickedWithAnotherCardDuringTheChecksIsRefused) {
  // Only the serial differs, so the position stays PhysicalDrive1 and comparing positions alone
  // would miss the swap.
  Device swapped = disk_;
  swapped.serial = "SN-0002";
  struct Case {
    const char* what;
    Device listed;  // what the listing finds at the position
    CoreError expected;
    std::vector<std::string> logged;
  } cases[] = {
      {"listed before the swap", disk_, CoreError::detail("RK-WIZARD-STATE", "selection changed"), {}},
      {"listed after the swap", swapped,
       CoreError::detail("RK-HELPER-MISMATCH",
                         "media identity changed: chosen=(Test Card Reader,SN-0001,32000000000,usb) "
                         "found=(Test Card Reader,SN-0002,32000000000,usb)"),
       {"write.precheck_fail"}},
  };
  // In both cases the write has read SN-0001 as the chosen card before the hook puts SN-0002 in
  // the wizard. If the listing returns SN-0001, the checks pass and the comparison at the
  // beginning of the write finds the change. If it returns SN-0002, the identity check fails
  // first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // This has to follow SetUp, which puts the original disk back in the list.
    disks_.devices = {c.listed};
    auto listed = disks_.factory();
    tools_.disks = [&](const fs::path& app_data) {
      std::lock_guard lock(state_.wizard->mutex);
      EXPECT_TRUE(select_media(state_.wizard->wizard, swapped.position_id));
      state_.wizard->chosen_medium =
          ChosenMedium{swapped.position_id, swapped.model, swapped.serial, swapped.capacity_bytes, swapped.bus};
      return listed(app_data);
    };
    LogMark mark;
    auto w = run();
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), c.expected) << w.error().debug();
    EXPECT_EQ(mark.events("write"), c.logged);
    const Wizard after = testing::wizard_of(state_);
    // Neither refusal may leave the wizard marked as writing, or later writes and update installs
    // would be refused as well.
    EXPECT_FALSE(after.write_active);
    EXPECT_FALSE(after.write_phase);
    EXPECT_FALSE(tickets_left());
    EXPECT_TRUE(app_.events().empty());
  }
}

#ifndef _WIN32
// A working folder refused at start (here: a link to the real one) is not where the write reads
// its image or leaves its ticket: it stops before the write begins.
TEST_F(WriteCommand, ARefusedWorkingFolderStopsTheWriteBeforeItBegins) {
  ::varnel::testing::TempDir elsewhere("varnel-wrcmd-link");
  const fs::path link = elsewhere.path() / "cache";
  fs::create_directory_symlink(work_.path(), link);
  testing::set_env("VARNEL_CACHE", link.string());
  const Wizard before = testing::wizard_of(state_);
  LogMark mark;
  // Force is given to show that it does not get past a refused folder.
  auto w = run(true);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), CoreError::detail("RK-DL-IO", "working folder " + link.string() + " refused: it is a symbolic link"))
      << w.error().debug();
  // Not even write.precheck_bypassed is logged, although a forced write with a good folder logs
  // it, so the folder is checked before that point.
  EXPECT_EQ(mark.events("write"), std::vector<std::string>{});
  EXPECT_EQ(testing::wizard_of(state_), before);
  // The link leads here, so a ticket written through it would be found in this folder.
  EXPECT_TRUE(fs::is_empty(work_.path()));
  EXPECT_TRUE(app_.events().empty());
}
#endif

}  // namespace
}  // namespace varnel::app
