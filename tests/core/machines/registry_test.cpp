/*
 * Pins down the machine registry: which machines are supported or rejected and in what order, how
 * they are looked up or taken from a sequence, which may be written directly, and how they appear
 * as JSON. Expected JSON is spelled out in full for chosen entries, so a renamed, moved or dropped
 * key fails. Several tests pick entries by index and therefore depend on the order fixed by the
 * first test.
 */
#include <gtest/gtest.h>

#include "machines/check_write_tier.hpp"
#include "machines/machine_json.hpp"
#include "machines/registry.hpp"
#include "text/utf8.hpp"

namespace varnel {
namespace {

std::vector<std::string_view> ids(const std::vector<Machine>& list) {
  std::vector<std::string_view> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

TEST(MachineRegistry, NineEntriesInOrderAndRebuiltIdentically) {
  auto reg = machine_registry();
  EXPECT_EQ(ids(reg), (std::vector<std::string_view>{
                          "orin-nano-super-devkit", "seeed-recomputer-j3011", "seeed-recomputer-j4012",
                          "advantech-air-020r-s7a1u", "aaeon-boxer-8653ai", "raspberry-pi-5-4gb", "raspberry-pi-5-2gb",
                          "raspberry-pi-5-8gb", "raspberry-pi-zero-2w"}));
  // Two separate calls must give lists that are equal by value, so callers may rebuild the
  // registry instead of sharing one.
  EXPECT_EQ(reg, machine_registry());
  // The J4012 floor is the fixed Jetson floor, below its only RAM option.
  EXPECT_EQ(reg[2].min_ram_bytes, 8'000'000'000u);
  EXPECT_EQ(reg[2].ram_options, (std::vector<std::uint64_t>{16'000'000'000}));

  auto rejected = rejected_machines();
  // Fatal on a wrong size, because the lines below index up to 2.
  ASSERT_EQ(rejected.size(), 3u);
  EXPECT_EQ(rejected[0].id, "seeed-recomputer-j3010");
  EXPECT_EQ(rejected[1].id, "advantech-air-020-4gb");
  EXPECT_EQ(rejected[2].id, "aaeon-boxer-8621ai-4gb");
  EXPECT_TRUE(rejected[2].requires_low_ram);
  EXPECT_EQ(rejected, rejected_machines());
}

TEST(MachineRegistry, FindMachineMatchesExactBytesOnly) {
  auto pi = find_machine("raspberry-pi-5-4gb");
  ASSERT_TRUE(pi.has_value());
  EXPECT_EQ(pi->tiers, (Tiers{true, true, true}));
  EXPECT_EQ(pi->status, MachineStatus::certified);
  // An acceptance record can be present while single fields in it are empty: here the memory
  // figure is absent but the date, name and evidence are set.
  ASSERT_TRUE(pi->acceptance.has_value());
  EXPECT_FALSE(pi->acceptance->mem_total_bytes.has_value());
  EXPECT_EQ(pi->acceptance->accepted_on, std::optional<std::string_view>("2026-12-01"));
  ASSERT_TRUE(pi->acceptance->accepted_by.has_value());
  // Checks the length in Unicode scalars, not bytes, which differ as soon as the text leaves
  // ASCII.
  EXPECT_EQ(text::scalar_count(*pi->acceptance->accepted_by), 43u);
  EXPECT_EQ(pi->acceptance->evidence, std::optional<std::string_view>("~/workspace/qn-050-1201/EVIDENCE.md"));
  EXPECT_FALSE(pi->note_key.has_value());

  // Neither case nor surrounding spaces are normalised. An id from the rejected list is not found
  // either, so a hit here means the machine is supported.
  for (std::string_view id : {"Raspberry-pi-5-4gb", "raspberry-pi-5-4GB", "raspberry-pi-5-4gb ", " raspberry-pi-5-4gb",
                              "seeed-recomputer-j3010", ""}) {
    EXPECT_FALSE(find_machine(id).has_value()) << id;
  }
}

TEST(MachineRegistry, SequencesAreConsumedFromTheFront) {
  MachineSequence seq(machine_registry());
  // These views are kept after the Machine they came from is destroyed, so the ids must point at
  // storage that outlives it.
  std::vector<std::string_view> pi5;
  while (auto m = next_pi5_machine(seq)) pi5.push_back(m->id);
  EXPECT_EQ(pi5, (std::vector<std::string_view>{"raspberry-pi-5-4gb", "raspberry-pi-5-2gb", "raspberry-pi-5-8gb"}));

  MachineSequence seq2(machine_registry());
  EXPECT_EQ(take_machine_by_id(seq2, "raspberry-pi-5-2gb")->id, "raspberry-pi-5-2gb");
  // The entries before it are gone: an earlier id is no longer found, a later one is.
  EXPECT_FALSE(take_machine_by_id(seq2, "orin-nano-super-devkit").has_value());
  // Ids asked for in registry order are both found. Taking index 6 leaves 7 and 8; asking for
  // index 8 then drops 7 on the way, so nothing is left for take().
  MachineSequence seq3(machine_registry());
  EXPECT_EQ(take_machine_by_id(seq3, "raspberry-pi-5-2gb")->id, "raspberry-pi-5-2gb");
  EXPECT_EQ(take_machine_by_id(seq3, "raspberry-pi-zero-2w")->id, "raspberry-pi-zero-2w");
  EXPECT_FALSE(seq3.take().has_value());
}

TEST(MachineRegistry, WriteTierAdmitsOnlyMediaWriteTierA) {
  std::vector<std::string_view> admitted;
  for (const auto& m : machine_registry()) {
    auto r = check_write_tier(m);
    if (r) {
      admitted.push_back(m.id);
    } else {
      // A refusal names the machine, so the whole error is compared and not just its code.
      EXPECT_EQ(r.error(), CoreError::make("RK-MODEL-TIER").with_param("model", std::string(m.id)));
    }
  }
  // Both conditions are needed. The Zero 2 W has a media-write flow but no tier A, so it is
  // missing here although its flow kind would fit.
  EXPECT_EQ(admitted, (std::vector<std::string_view>{"orin-nano-super-devkit", "raspberry-pi-5-4gb",
                                                     "raspberry-pi-5-2gb", "raspberry-pi-5-8gb"}));
  // A tier-A machine with a recovery flow is still refused.
  Machine m = *find_machine("orin-nano-super-devkit");
  // This is a copy of an entry admitted above with one field changed, so the refusal can only come
  // from the flow kind.
  m.flow.kind = FlowKind::recovery_flash;
  EXPECT_FALSE(check_write_tier(m).has_value());
}

TEST(MachineJson, EntriesAreWrittenWithEveryKey) {
  auto reg = machine_registry();
  // Absent values are written as null and their keys stay: acceptance, package and note_key all
  // show it here.
  EXPECT_EQ(machine_to_json(reg[0]),
            R"({"id":"orin-nano-super-devkit","name_key":"model.orinNanoSuperDevkit","vendor":"NVIDIA",)"
            R"("module_label":"Jetson Orin Nano 8GB","modules":["orin_nano8"],"ram_options":[8000000000],)"
            R"("min_ram_bytes":8000000000,"min_storage_bytes":59000000000,"platform":"nvidia_jetson",)"
            R"("min_media_bytes":59000000000,"requires_gigabit":true,"boot_class":"removable_media",)"
            R"("boot_key":"machines.bootCard","tiers":{"tier_a":true,"tier_b":true,"script_path":true},)"
            R"("status":"certified","acceptance":null,"flow":{"kind":"media_write","package":null,)"
            R"("step_keys":["step.model","step.media","step.download","step.write","step.claim"]},)"
            R"("dt_model_hints":["orin nano developer kit"],"note_key":null})");
  // The recovery-flash shape: min_media_bytes is null, package is an object, and the step keys are
  // the ones the guided checklist reports, so the two must change together.
  EXPECT_EQ(machine_to_json(reg[4]),
            R"({"id":"aaeon-boxer-8653ai","name_key":"model.aaeonBoxer8653ai","vendor":"AAEON",)"
            R"("module_label":"Jetson Orin NX 8GB/16GB","modules":["orin_nx8","orin_nx16"],)"
            R"("ram_options":[8000000000,16000000000],"min_ram_bytes":8000000000,)"
            R"("min_storage_bytes":128000000000,"platform":"nvidia_jetson","min_media_bytes":null,)"
            R"("requires_gigabit":true,"boot_class":"internal_nvme_recovery","boot_key":"machines.bootNvme",)"
            R"("tiers":{"tier_a":false,"tier_b":true,"script_path":true},"status":"defined_pending_acceptance",)"
            R"("acceptance":null,"flow":{"kind":"recovery_flash","package":{"vendor_key":"flow.pkg.aaeon",)"
            R"("validation":"sha256_pinned"},"step_keys":["flow.step.guideLocalPage",)"
            R"("flow.step.guideTriggerInstall","flow.step.guidePreflight"]},)"
            R"("dt_model_hints":["boxer-8653ai","8653ai"],"note_key":"machines.noteBoxerPoe"})");
  // Here acceptance is an object with four nulls, while the first entry has a plain null. An empty
  // record and no record are different states and must stay distinguishable in the output.
  EXPECT_EQ(machine_to_json(reg[8]),
            R"({"id":"raspberry-pi-zero-2w","name_key":"model.raspberryPiZero2w","vendor":"Raspberry Pi",)"
            R"("module_label":"Raspberry Pi Zero 2 W","modules":["pi_zero_2w"],"ram_options":[512000000],)"
            R"("min_ram_bytes":512000000,"min_storage_bytes":29000000000,"platform":"raspberry_pi",)"
            R"("min_media_bytes":29000000000,"requires_gigabit":false,"boot_class":"removable_media",)"
            R"("boot_key":"machines.bootCard","tiers":{"tier_a":false,"tier_b":true,"script_path":true},)"
            R"("status":"defined_pending_acceptance","acceptance":{"mem_total_bytes":null,"accepted_on":null,)"
            R"("accepted_by":null,"evidence":null},"flow":{"kind":"media_write","package":null,)"
            R"("step_keys":["step.model","step.media","step.download","step.write","step.claim"]},)"
            R"("dt_model_hints":["raspberry pi zero 2"],"note_key":"machines.notePiImagePending"})");
  std::string pi5 = machine_to_json(reg[5]);
  // Matches only the text on both sides of the accepted_by value, so the test does not have to
  // repeat the value itself.
  EXPECT_NE(pi5.find(R"("acceptance":{"mem_total_bytes":null,"accepted_on":"2026-12-01","accepted_by":")"),
            std::string::npos);
  EXPECT_NE(pi5.find(R"(","evidence":"~/workspace/qn-050-1201/EVIDENCE.md"},)"), std::string::npos);
}

TEST(MachineJson, MachinesListHoldsBothListsInOrder) {
  auto list = machines_list();
  std::string json = machines_list_to_json(list);
  ASSERT_TRUE(json.starts_with(R"({"supported":[{"id":"orin-nano-super-devkit",)"));
  // The expected tail is built from the single-entry writer, so the list may add only separators
  // and brackets around what that writer gives.
  std::string rejected = R"(],"rejected":[)" + rejected_machine_to_json(list.rejected[0]) + "," +
                         rejected_machine_to_json(list.rejected[1]) + "," +
                         rejected_machine_to_json(list.rejected[2]) + "]}";
  EXPECT_TRUE(json.ends_with(rejected));
  EXPECT_EQ(rejected_machine_to_json(list.rejected[2]),
            R"({"id":"aaeon-boxer-8621ai-4gb","name_key":"model.aaeonBoxer8621ai4gb","modules":["orin_nano4"],)"
            R"("ram_bytes":4000000000,"reason_key":"reject.memoryBelowFloor",)"
            R"("dt_model_hints":["boxer-8621ai","8621ai"],"requires_low_ram":true})");
  std::size_t objects = 0;
  // The opening brace in the pattern limits matches to the start of an entry. The ++p moves past
  // each hit, as find would otherwise return the same position forever. Nine supported and three
  // rejected entries make 12.
  for (std::size_t p = 0; (p = json.find(R"({"id":)", p)) != std::string::npos; ++p) ++objects;
  EXPECT_EQ(objects, 12u);
}

}  // namespace
}  // namespace varnel
