/*
 * Checks how a device probe is judged against the machine chosen from the registry, and how the
 * same probe ticks off the guided checklist. Each test takes a registry entry and a probe, which
 * starts empty or as a good devkit, and changes only the facts it is about. Several reports are
 * flattened to text, so that check key, order, error code and parameters are compared in one go.
 */
#include <gtest/gtest.h>

#include "machines/guided_checklist.hpp"
#include "machines/preflight_check.hpp"
#include "machines/registry.hpp"

namespace varnel {
namespace {

// An unknown id records a non-fatal failure that names it and gives a default Machine, so the
// calling test runs on instead of reading an empty optional.
Machine machine(std::string_view id) {
  auto m = find_machine(id);
  EXPECT_TRUE(m.has_value()) << id;
  return m.value_or(Machine{});
}

// Turns each check into "key ok" or the key followed by the error's debug text. It also holds the
// rule that passed is true exactly when no error is set.
std::vector<std::string> show(const PreflightReport& r) {
  std::vector<std::string> out;
  for (const auto& c : r.checks) {
    EXPECT_EQ(c.passed, !c.error.has_value());
    out.push_back(std::string(c.key) + " " + (c.error ? c.error->debug() : std::string("ok")));
  }
  return out;
}

TEST(Preflight, AllAbsentProbeFailsEveryCheck) {
  auto r = preflight_check(machine("orin-nano-super-devkit"), DeviceProbe{});
  EXPECT_EQ(r.model, "orin-nano-super-devkit");
  EXPECT_FALSE(r.all_passed);
  EXPECT_EQ(show(r), (std::vector<std::string>{
                         R"(identity CoreError { code: "RK-MODEL-UNKNOWN", params: {} })",
                         R"(version CoreError { code: "RK-PREFLIGHT-VERSION", params: {"got": "unknown", "need": "36.x"} })",
                         R"(memory CoreError { code: "RK-PREFLIGHT-MEMORY", params: {"got_bytes": "unknown", "need_bytes": "8000000000"} })",
                         R"(storage CoreError { code: "RK-PREFLIGHT-STORAGE", params: {"got_bytes": "unknown", "need_bytes": "59000000000"} })",
                         R"(network CoreError { code: "RK-PREFLIGHT-NET", params: {} })",
                     }));
  auto recovery = preflight_check(machine("seeed-recomputer-j3011"), DeviceProbe{});
  EXPECT_EQ(recovery.checks[3].error->params.at("need_bytes"), "128000000000");

  // This report has no version check, so memory moves up to index 1 and storage to index 2. The
  // size is asserted fatally because the indexing below depends on it.
  auto pi = preflight_check(machine("raspberry-pi-5-4gb"), DeviceProbe{});
  ASSERT_EQ(pi.checks.size(), 4u);
  EXPECT_EQ(pi.checks[1].key, "memory");
  EXPECT_EQ(pi.checks[1].error->params.at("need_bytes"), "4000000000");
  EXPECT_EQ(pi.checks[2].error->params.at("need_bytes"), "29000000000");
}

// Memory and storage sit exactly on the devkit's floors, so a probe with one byte less must fail.
DeviceProbe good_devkit() {
  DeviceProbe p;
  p.dt_model = "NVIDIA Jetson Orin Nano Developer Kit";
  p.mem_total_bytes = 8'000'000'000;
  p.storage_bytes = 59'000'000'000;
  p.l4t_major = 36;
  p.gigabit_link = true;
  return p;
}

TEST(Preflight, BoundariesPassAndEachFactFailsItsOwnCheck) {
  const Machine devkit = machine("orin-nano-super-devkit");
  auto ok = preflight_check(devkit, good_devkit());
  EXPECT_TRUE(ok.all_passed);
  EXPECT_EQ(ok.checks.size(), 5u);

  struct Case {
    const char* what;
    void (*change)(DeviceProbe&);
    // The expected failing lines in report order, joined with "|" when one changed fact breaks two
    // checks, as low memory does.
    std::string failed;
  } cases[] = {
      {"l4t 35", [](DeviceProbe& p) { p.l4t_major = 35; },
       R"(version CoreError { code: "RK-PREFLIGHT-VERSION", params: {"got": "35", "need": "36.x"} })"},
      {"storage one short", [](DeviceProbe& p) { p.storage_bytes = 58'999'999'999; },
       R"(storage CoreError { code: "RK-PREFLIGHT-STORAGE", params: {"got_bytes": "58999999999", "need_bytes": "59000000000"} })"},
      {"link up without gigabit", [](DeviceProbe& p) { p.gigabit_link = false; p.link_up = true; },
       R"(network CoreError { code: "RK-PREFLIGHT-NET", params: {} })"},
      {"memory one short", [](DeviceProbe& p) { p.mem_total_bytes = 7'999'999'999; },
       // Identity fails too: the board is then taken for a refused one.
       R"(identity CoreError { code: "RK-MODEL-UNSUPPORTED", params: {"model": "orin-nano-super-devkit", "reason_key": "reject.memoryBelowFloor"} }|)"
       R"(memory CoreError { code: "RK-PREFLIGHT-MEMORY", params: {"got_bytes": "7999999999", "need_bytes": "8000000000"} })"},
  };
  for (const auto& c : cases) {
    // A new probe for each case keeps the changes from adding up.
    DeviceProbe p = good_devkit();
    c.change(p);
    auto r = preflight_check(devkit, p);
    EXPECT_FALSE(r.all_passed) << c.what;
    std::string failed;
    for (const auto& line : show(r)) {
      if (line.ends_with(" ok")) continue;
      failed += (failed.empty() ? "" : "|") + line;
    }
    EXPECT_EQ(failed, c.failed) << c.what;
  }
}

TEST(Preflight, IdentityOfAnotherRegistryMachineIsAMismatch) {
  DeviceProbe p;
  // Only the module text is set, so identity rests on it alone. The error names the 2GB machine
  // that was recognised, not the 4GB one that was asked for.
  p.module_text = "Raspberry Pi 5 2GB";
  auto r = preflight_check(machine("raspberry-pi-5-4gb"), p);
  EXPECT_EQ(*r.checks[0].error, CoreError::make("RK-MODEL-UNSUPPORTED")
                                    .with_param("reason_key", "reject.modelMismatch")
                                    .with_param("model", "raspberry-pi-5-2gb"));
}

TEST(Preflight, NetworkWithoutGigabitRequirementAcceptsAnyLink) {
  DeviceProbe p;
  p.gigabit_link = false;
  p.link_up = true;
  // The network check comes last, so back() finds it whether the report has four checks or five.
  EXPECT_FALSE(preflight_check(machine("raspberry-pi-zero-2w"), p).checks.back().error.has_value());
  EXPECT_TRUE(preflight_check(machine("seeed-recomputer-j3011"), p).checks.back().error.has_value());
  // An unknown link state counts as a failure, even where gigabit is not required.
  p.link_up = std::nullopt;
  EXPECT_TRUE(preflight_check(machine("raspberry-pi-zero-2w"), p).checks.back().error.has_value());
}

TEST(GuidedChecklist, ScriptPathOnly) {
  const Machine devkit = machine("orin-nano-super-devkit");
  // Without the script path the list is empty, however good the probe is.
  EXPECT_TRUE(guided_checklist(devkit, false, good_devkit()).empty());
  EXPECT_EQ(checklist_to_json(guided_checklist(devkit, true, DeviceProbe{})),
            R"([{"key":"flow.step.guideLocalPage","done":false},{"key":"flow.step.guideTriggerInstall","done":false},)"
            R"({"key":"flow.step.guidePreflight","done":false}])");
  DeviceProbe p = good_devkit();
  p.local_page_ok = true;
  p.install_triggered = true;
  EXPECT_EQ(guided_checklist(devkit, true, p),
            (std::vector<ChecklistItem>{{"flow.step.guideLocalPage", true},
                                        {"flow.step.guideTriggerInstall", true},
                                        {"flow.step.guidePreflight", true}}));
  EXPECT_EQ(checklist_to_json({}), "[]");
}

}  // namespace
}  // namespace varnel
