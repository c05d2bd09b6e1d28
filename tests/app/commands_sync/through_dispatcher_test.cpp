// The first calls the interface makes, as JSON argument objects through the dispatcher: the
// arguments reach the bodies, and the answers come back resolved or rejected.
#include <gtest/gtest.h>

#include "app/commands_sync/command_harness.hpp"
#include "dispatcher/dispatch_command.hpp"
#include "wizard/wizard_json.hpp"

namespace varnel::testing {
namespace {

class ThroughDispatcher : public ::testing::Test {
 protected:
  // Synchronous commands answer before dispatch_command returns.
  app::shell::Reply send(std::string command, std::string args) {
    app::shell::Reply got{false, "<no answer>"};
    app::shell::InvokeRequest req{std::move(command), app::shell::JsonPayload{std::move(args)},
                                  [&got](app::shell::Reply r) { got = std::move(r); }};
    EXPECT_TRUE(app::dispatch_command(h.context, req));
    return got;
  }
  // The reply (taken first) resolves with the wizard as it is after the command.
  void expect_resolved_snapshot(const app::shell::Reply& r) {
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, wizard_to_json(h.state.wizard->wizard));
  }
  CommandHarness h;
};

TEST_F(ThroughDispatcher, WizardFlowWithItsArguments) {
  h.disks->devices = {usb_disk("PhysicalDrive1", 64'000'000'000)};
  expect_resolved_snapshot(send("wizard_select_model", R"({"modelId":"raspberry-pi-5-4gb","extra":1})"));
  expect_resolved_snapshot(send("wizard_select_media", R"({"positionId":"PhysicalDrive1"})"));
  EXPECT_EQ(h.state.wizard->wizard.step, WizardStep::download);

  // The preset in its object form, its array form, then null.
  auto object = send("wizard_set_inject_preset",
                     R"({"preset":{"network":{"wifi_ssid":"Home","wifi_psk":"secret-psk","country":"DE"}}})");
  EXPECT_TRUE(object.ok) << object.json;
  ASSERT_TRUE(h.state.wizard->wizard.inject_preset.has_value());
  EXPECT_EQ(h.state.wizard->wizard.inject_preset->network->wifi_ssid, "Home");
  auto array = send("wizard_set_inject_preset", R"({"preset":[null,["Cafe","secret-psk","FR"],null,null]})");
  EXPECT_TRUE(array.ok) << array.json;
  EXPECT_EQ(h.state.wizard->wizard.inject_preset->network->wifi_ssid, "Cafe");
  expect_resolved_snapshot(send("wizard_set_inject_preset", R"({"preset":null})"));
  EXPECT_EQ(h.state.wizard->wizard.inject_preset, std::nullopt);

  // A refusal of the body is the error object.
  auto tier = send("wizard_select_machine", R"({"machineId":"raspberry-pi-5-4gb"})");
  EXPECT_FALSE(tier.ok);
  EXPECT_EQ(tier.json, R"({"code":"RK-MODEL-TIER","params":{"model":"raspberry-pi-5-4gb"}})");
}

TEST_F(ThroughDispatcher, ListsAnswerResolved) {
  h.disks->devices = {usb_disk("PhysicalDrive1", 64'000'000'000)};
  auto media = send("media_list", "{}");
  EXPECT_TRUE(media.ok);
  EXPECT_TRUE(media.json.starts_with("[{\"device\":{\"position_id\":\"PhysicalDrive1\"")) << media.json;
  auto machines = send("machines_list", "{}");
  EXPECT_TRUE(machines.ok);
  EXPECT_TRUE(machines.json.starts_with("{\"supported\":[{\"id\":\"orin-nano-super-devkit\"")) << machines.json;
  auto fda = send("preflight_fda", "{}");
  EXPECT_TRUE(fda.ok);
  EXPECT_EQ(fda.json, "true");
}

}  // namespace
}  // namespace varnel::testing
