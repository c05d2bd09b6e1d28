// The wizard and machine commands through their rows: answers, refusals in their order, the
// log records, and the chosen medium's identity kept beside the wizard.
#include <gtest/gtest.h>

#include "app/commands_sync/command_harness.hpp"
#include "commands/wizard_commands.hpp"
#include "json/read.hpp"
#include "support/log_capture.hpp"
#include "wizard/wizard_json.hpp"

namespace varnel::testing {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Written out by hand so that it checks the encoder itself; snapshot() goes through wizard_to_json
// and would follow any change in it.
const std::string kFresh =
    "{\"step\":\"model\",\"model_id\":null,\"machine_id\":null,\"media_position_id\":null,\"image_verified\":false,"
    "\"write_active\":false,\"write_done\":false,\"write_phase\":null,\"write_bytes\":0,\"verify_bytes\":0,"
    "\"guided_branch\":null,\"guided_done\":false,\"firmware_branch_rounds\":0,\"inject_preset\":null}";

std::string state_error(const std::string& detail) { return error_json("RK-WIZARD-STATE", detail); }

class WizardCommands : public ::testing::Test {
 protected:
  WizardCommands() { test_log_path(); }
  // A reference into the live state, so tests can set up situations directly that the commands
  // alone would not reach.
  Wizard& wizard() { return h.state.wizard->wizard; }
  std::string snapshot() { return wizard_to_json(wizard()); }
  // The answer (taken first) is the snapshot of the wizard after the command.
  void expect_snapshot(const std::string& answer) { EXPECT_EQ(answer, snapshot()); }
  // A refused command: its answer, no change, no log record.
  void expect_refused(std::string_view name, std::vector<app::CommandArgs::Slot> args, const std::string& answer) {
    SCOPED_TRACE(std::string(name));
    // Copies, not references: the comparison after the call needs the values from before it.
    const Wizard before = wizard();
    const auto medium_before = h.state.wizard->chosen_medium;
    // Marked after the caller's setup, so records of earlier commands do not count against the
    // refused one.
    LogMark mark;
    EXPECT_EQ(h.call(name, std::move(args)), answer);
    EXPECT_EQ(wizard(), before);
    EXPECT_EQ(h.state.wizard->chosen_medium, medium_before);
    EXPECT_TRUE(mark.lines().empty());
  }
  CommandHarness h;
};

TEST_F(WizardCommands, FreshWizard) { EXPECT_EQ(h.call("wizard_get"), kFresh); }

TEST_F(WizardCommands, SelectModelAnyIdAndLogsIt) {
  LogMark mark;
  // The answer is stored before snapshot() is taken, because C++ does not fix the order in which
  // the arguments of one call are evaluated.
  std::string answer = h.call("wizard_select_model", {std::string("in-no-registry-nor-catalog")});
  EXPECT_EQ(answer, snapshot());
  EXPECT_EQ(wizard().step, WizardStep::media);
  EXPECT_EQ(wizard().model_id, "in-no-registry-nor-catalog");
  auto lines = mark.lines("model");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].event, "model.selected");
  EXPECT_EQ(lines[0].fields, (Fields{{"model", "in-no-registry-nor-catalog"}}));

  // A recovery-flash board goes to the guided step.
  h.call("wizard_select_model", {std::string("seeed-recomputer-j3011")});
  EXPECT_EQ(wizard().step, WizardStep::guided);
}

TEST_F(WizardCommands, SelectMachineChecksTheRegistryFirst) {
  // Gives the refusals a chosen model they must leave in place, and the accepted call at the end a
  // model to clear.
  h.call("wizard_select_model", {std::string("m")});
  const std::string tier = CoreError::make("RK-MODEL-TIER").with_param("model", "orin-nano-super-devkit").to_json();
  expect_refused("wizard_select_machine", {std::string("orin-nano-super-devkit")}, tier);
  expect_refused("wizard_select_machine", {std::string("raspberry-pi-zero-2w")},
                 CoreError::make("RK-MODEL-TIER").with_param("model", "raspberry-pi-zero-2w").to_json());
  const std::string unknown = CoreError::make("RK-MODEL-UNKNOWN").to_json();
  // Ids are matched exactly: other letter case, a trailing space and an empty id are all unknown.
  // The first id appears among the rejected machines of machines_list, yet it too is answered as
  // unknown here.
  for (const char* id : {"seeed-recomputer-j3010", "Seeed-recomputer-j3011", "seeed-recomputer-j3011 ", ""}) {
    expect_refused("wizard_select_machine", {std::string(id)}, unknown);
  }
  // The registry check comes before the write guard.
  wizard().write_active = true;
  expect_refused("wizard_select_machine", {std::string("raspberry-pi-5-4gb")},
                 CoreError::make("RK-MODEL-TIER").with_param("model", "raspberry-pi-5-4gb").to_json());
  // This machine passes the registry check, so the active write is what refuses it; the one before
  // is still refused for its tier although the same write is active.
  expect_refused("wizard_select_machine", {std::string("seeed-recomputer-j3011")}, state_error("write active"));
  wizard().write_active = false;

  LogMark mark;
  // Choosing a machine clears the model and returns to the model step, and unlike choosing a model
  // it leaves no log record.
  expect_snapshot(h.call("wizard_select_machine", {std::string("seeed-recomputer-j3011")}));
  EXPECT_EQ(wizard().machine_id, "seeed-recomputer-j3011");
  EXPECT_EQ(wizard().model_id, std::nullopt);
  EXPECT_EQ(wizard().step, WizardStep::model);
  EXPECT_TRUE(mark.lines().empty());
}

TEST_F(WizardCommands, SelectMediaTakesOnlyAListedSelectableCandidate) {
  // Measured against the 8 GB minimum of the catalog below, the 64 GB disk is large enough and the
  // 1 MB disk is not.
  h.disks->devices = {usb_disk("PhysicalDrive1", 64'000'000'000, "SER-A"), usb_disk("PhysicalDrive2", 1'000'000)};
  Device internal = usb_disk("PhysicalDrive0", 512'000'000'000);
  internal.bus = MediaBus::internal;
  h.disks->devices.insert(h.disks->devices.begin(), internal);
  h.state.catalog = Catalog{1, "g", {Model{"m", "model.m", "", "", 8'000'000'000, {}}}};

  // Without a model: a medium that is not selectable is reported as such first.
  expect_refused("wizard_select_media", {std::string("PhysicalDrive2")}, state_error("media not selectable"));
  // This disk passes the selectable check, so the missing model is the only reason left to refuse
  // it.
  expect_refused("wizard_select_media", {std::string("PhysicalDrive1")}, state_error("no model selected"));

  h.call("wizard_select_model", {std::string("m")});
  struct Case {
    std::string position;
    std::string why;
  } refused[] = {
      {"PhysicalDrive0", "internal: not listed"},
      {"PhysicalDrive2", "listed, too small"},
      {"physicaldrive1", "another letter case"},
      {"PhysicalDrive9", "no such disk"},
      {"", "empty"},
  };
  // Unlisted, too small and unknown disks share one answer, so the caller cannot tell the cases
  // apart by the error. The position id is compared exactly, including letter case.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    expect_refused("wizard_select_media", {c.position}, state_error("media not selectable"));
  }

  // An active write is found only after the disks were listed again.
  wizard().write_active = true;
  const std::size_t listed_before = h.disks->app_data_paths.size();
  expect_refused("wizard_select_media", {std::string("PhysicalDrive1")}, state_error("write active"));
  // Each enumeration adds one path, so a difference of one shows that the refused call listed the
  // disks, and did so only once.
  EXPECT_EQ(h.disks->app_data_paths.size(), listed_before + 1);
  wizard().write_active = false;

  LogMark mark;
  expect_snapshot(h.call("wizard_select_media", {std::string("PhysicalDrive1")}));
  EXPECT_EQ(wizard().media_position_id, "PhysicalDrive1");
  EXPECT_EQ(wizard().step, WizardStep::download);
  auto lines = mark.lines("media");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].event, "media.selected");
  EXPECT_EQ(lines[0].fields, (Fields{{"position_id", "PhysicalDrive1"}}));
  // Beyond the position id, the model, serial, capacity and bus of the enumerated disk are kept,
  // since a position id alone does not say which medium is there.
  EXPECT_EQ(h.state.wizard->chosen_medium,
            (app::ChosenMedium{"PhysicalDrive1", "Card Reader", "SER-A", 64'000'000'000, MediaBus::usb}));
}

TEST_F(WizardCommands, SelectMediaPassesTheEnumerationErrorOn) {
  h.call("wizard_select_model", {std::string("m")});
  // Set after a model is chosen, so the missing model cannot be what refuses the call.
  h.disks->error = CoreError::detail("RK-DL-IO", "enumeration broke");
  expect_refused("wizard_select_media", {std::string("PhysicalDrive1")}, error_json("RK-DL-IO", "enumeration broke"));
}

TEST_F(WizardCommands, ChosenMediumGoesWithTheMediumSelection) {
  h.disks->devices = {usb_disk("PhysicalDrive1", 64'000'000'000)};
  // keeps says whether the medium is still selected after the command; the position id in the
  // wizard and the identity beside it must go or stay together.
  struct Case {
    std::string name;
    std::vector<app::CommandArgs::Slot> args;
    bool keeps;
  } cases[] = {
      {"wizard_select_model", {std::string("m2")}, false},
      {"wizard_select_machine", {std::string("seeed-recomputer-j4012")}, false},
      {"wizard_clear_selection", {}, false},
      {"wizard_set_inject_preset", {std::optional<InjectPreset>()}, true},
      {"wizard_get", {}, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every round selects again because the case before may have undone it: after
    // wizard_select_machine the model is null, and selecting a medium would be refused.
    h.call("wizard_select_model", {std::string("m")});
    expect_snapshot(h.call("wizard_select_media", {std::string("PhysicalDrive1")}));
    ASSERT_TRUE(h.state.wizard->chosen_medium.has_value());
    h.call(c.name, c.args);
    EXPECT_EQ(h.state.wizard->chosen_medium.has_value(), c.keeps);
    EXPECT_EQ(wizard().media_position_id.has_value(), c.keeps);
  }
}

TEST_F(WizardCommands, GuidedUpdateWithTheEmptyProbe) {
  expect_refused("wizard_guided_update", {}, state_error("not in guided step"));
  // This board leads straight to the guided step, which the update requires.
  h.call("wizard_select_model", {std::string("seeed-recomputer-j3011")});
  LogMark mark;
  std::string receipt = h.call("wizard_guided_update");
  // With nothing probed there is no branch and no checklist entry. An empty checklist does not
  // count as finished: guided_done stays false and completing is refused below.
  EXPECT_EQ(receipt, "{\"wizard\":" + snapshot() + ",\"branch\":null,\"checklist\":[]}");
  EXPECT_FALSE(wizard().guided_done);
  EXPECT_TRUE(mark.lines().empty());
  expect_refused("wizard_complete_guided", {}, state_error("guided checklist incomplete"));

  // A guided step whose model left the registry.
  wizard().model_id = "gone";
  expect_refused("wizard_guided_update", {}, state_error("guided model not in registry"));
  wizard().model_id.reset();
  expect_refused("wizard_guided_update", {}, state_error("no model selected"));
}

TEST_F(WizardCommands, ReceiptWritesItsBranchAndChecklist) {
  // Built by hand because the empty probe above yields neither a branch nor a checklist. A default
  // Wizard encodes as kFresh, so the whole text can be compared.
  app::GuidedReceipt r{Wizard{}, GuidedBranch::script_path, {{"flow.step.guideLocalPage", true}}};
  EXPECT_EQ(app::guided_receipt_to_json(r), "{\"wizard\":" + kFresh +
                                                ",\"branch\":\"script_path\",\"checklist\":[{\"key\":"
                                                "\"flow.step.guideLocalPage\",\"done\":true}]}");
}

TEST_F(WizardCommands, CompleteGuidedEntersClaim) {
  expect_refused("wizard_complete_guided", {}, state_error("not in guided step"));
  // Step and flag are set directly, because the update with the empty probe leaves guided_done
  // false and would not lead here.
  wizard().step = WizardStep::guided;
  wizard().guided_done = true;
  LogMark mark;
  expect_snapshot(h.call("wizard_complete_guided"));
  EXPECT_EQ(wizard().step, WizardStep::claim);
  auto lines = mark.lines("claim");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].event, "claim.enter");
  EXPECT_EQ(lines[0].fields, (Fields{{"via", "guided"}}));
}

TEST_F(WizardCommands, InjectPresetStoredClearedOrRefused) {
  InjectPreset wifi;
  wifi.network = NetworkPreset{"Home", "secret-psk", "DE"};
  // Differs from the valid preset only in the case of the country, so "de" failing ^[A-Z]{2}$ is
  // the sole cause of the refusal.
  InjectPreset bad_country = wifi;
  bad_country.network->country = "de";

  // Clearing needs no model.
  wizard().inject_preset = wifi;
  // No model was chosen yet, so once the preset is gone the wizard equals a fresh one. Storing the
  // same preset in this state is refused.
  EXPECT_EQ(h.call("wizard_set_inject_preset", {std::optional<InjectPreset>()}), kFresh);
  expect_refused("wizard_set_inject_preset", {std::optional<InjectPreset>(wifi)}, state_error("no model selected"));

  h.call("wizard_select_model", {std::string("raspberry-pi-5-4gb")});
  // Needs the model selected above; without one the answer would be about the model and not the
  // country.
  expect_refused("wizard_set_inject_preset", {std::optional<InjectPreset>(bad_country)},
                 error_json("RK-INJECT-INVALID", "network.country must match ^[A-Z]{2}$"));
  LogMark mark;
  expect_snapshot(h.call("wizard_set_inject_preset", {std::optional<InjectPreset>(wifi)}));
  EXPECT_EQ(wizard().inject_preset, wifi);
  EXPECT_TRUE(mark.lines().empty());

  // Clearing, which needs no model, is still subject to the write guard.
  wizard().write_active = true;
  expect_refused("wizard_set_inject_preset", {std::optional<InjectPreset>()}, state_error("write active"));
}

TEST_F(WizardCommands, WriteActiveRefusesEveryChange) {
  h.call("wizard_select_model", {std::string("m")});
  wizard().write_active = true;
  expect_refused("wizard_select_model", {std::string("x")}, state_error("write active"));
  expect_refused("wizard_clear_selection", {}, state_error("write active"));
  // Reading stays possible during a write, and the snapshot shows the write as active.
  expect_snapshot(h.call("wizard_get"));
}

TEST_F(WizardCommands, MachinesListWhateverTheWizardHolds) {
  wizard().write_active = true;
  auto v = json::parse(h.call("machines_list"));
  ASSERT_TRUE(v.has_value());
  // The members are read by index below, so their number and order are fixed here first.
  ASSERT_EQ(v->members.size(), 2u);
  EXPECT_EQ(v->members[0].key, "supported");
  EXPECT_EQ(v->members[1].key, "rejected");
  auto ids = [](const json::Value& list) {
    std::vector<std::string> out;
    for (const auto& item : list.items) out.push_back(item.find("id")->str);
    return out;
  };
  // The order is compared as well as the ids. Being supported does not make an id acceptable to
  // wizard_select_machine: orin-nano-super-devkit is in this list and is refused there for its
  // tier.
  EXPECT_EQ(ids(v->members[0].value),
            (std::vector<std::string>{"orin-nano-super-devkit", "seeed-recomputer-j3011", "seeed-recomputer-j4012",
                                      "advantech-air-020r-s7a1u", "aaeon-boxer-8653ai", "raspberry-pi-5-4gb",
                                      "raspberry-pi-5-2gb", "raspberry-pi-5-8gb", "raspberry-pi-zero-2w"}));
  EXPECT_EQ(ids(v->members[1].value), (std::vector<std::string>{"seeed-recomputer-j3010", "advantech-air-020-4gb",
                                                                "aaeon-boxer-8621ai-4gb"}));
}

}  // namespace
}  // namespace varnel::testing
