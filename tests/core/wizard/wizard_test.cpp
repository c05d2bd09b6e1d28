/*
 * Runs the wizard operations on plain Wizard values and checks the fields, errors and JSON text
 * that result. Selecting a model leads either to a medium, a verified image and a write, or to the
 * guided step, where device probes decide when the claim step is reached. Each operation changes
 * the wizard passed to it, so later checks in a test rest on the calls before them. A table of
 * refusals shows which rule is reported first, and that a refused call changes nothing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "wizard/wizard_json.hpp"
#include "wizard/wizard_ops.hpp"

namespace varnel {
namespace {

// At this level a missing value is written as null, not left out. The text is compared whole, so
// the order of the keys matters too.
constexpr std::string_view kFresh =
    R"({"step":"model","model_id":null,"machine_id":null,"media_position_id":null,"image_verified":false,)"
    R"("write_active":false,"write_done":false,"write_phase":null,"write_bytes":0,"verify_bytes":0,)"
    R"("guided_branch":null,"guided_done":false,"firmware_branch_rounds":0,"inject_preset":null})";

// A preset with only a network name, the smallest one used here that counts as having content.
InjectPreset ssid_preset(std::string ssid) {
  InjectPreset p;
  p.network = NetworkPreset{std::move(ssid), std::nullopt, std::nullopt};
  return p;
}

TEST(WizardSnapshot, FreshAndFullFormsByteForByte) {
  EXPECT_EQ(wizard_to_json(Wizard{}), kFresh);

  Wizard w;
  w.step = WizardStep::write;
  w.model_id = "raspberry-pi-5-4gb";
  // The quote must come out escaped in the JSON.
  w.machine_id = "m\"1";
  w.media_position_id = "PhysicalDrive2";
  w.image_verified = true;
  w.write_active = true;
  w.write_done = true;
  w.write_phase = WritePhase::verifying;
  // The largest 64-bit value. Passing it through a double would round it, so it has to be written
  // as an integer.
  w.write_bytes = 18446744073709551615u;
  w.verify_bytes = 4096;
  w.guided_branch = GuidedBranch::script_path;
  w.guided_done = true;
  // Inside the preset, absent members are left out instead of written as null. An identity without
  // fields still appears as {}, and the api_base of one space is kept as it is.
  w.inject_preset = InjectPreset{IdentityPreset{std::nullopt, std::nullopt}, std::nullopt, " ", std::nullopt};
  EXPECT_EQ(wizard_to_json(w),
            R"({"step":"write","model_id":"raspberry-pi-5-4gb","machine_id":"m\"1","media_position_id":"PhysicalDrive2",)"
            R"("image_verified":true,"write_active":true,"write_done":true,"write_phase":"verifying",)"
            R"("write_bytes":18446744073709551615,"verify_bytes":4096,"guided_branch":"script_path",)"
            R"("guided_done":true,"firmware_branch_rounds":0,"inject_preset":{"identity":{},"api_base":" "}})");

  const std::pair<WizardStep, std::string_view> steps[] = {
      {WizardStep::model, "model"},   {WizardStep::media, "media"},   {WizardStep::download, "download"},
      {WizardStep::write, "write"},   {WizardStep::guided, "guided"}, {WizardStep::claim, "claim"}};
  for (auto [s, text] : steps) EXPECT_EQ(wizard_step_text(s), text);
  // verifying and script_path are already checked through the JSON above; these are the remaining
  // phase and branch texts.
  EXPECT_EQ(write_phase_text(WritePhase::awaiting_elevation), "awaiting_elevation");
  EXPECT_EQ(write_phase_text(WritePhase::writing), "writing");
  EXPECT_EQ(write_phase_text(WritePhase::injecting), "injecting");
  EXPECT_EQ(guided_branch_text(GuidedBranch::pre_flashed), "pre_flashed");
}

// File and digest are the same for every model, so two images made here differ in their model
// only.
VerifiedImage image_of(std::string model) { return VerifiedImage{std::move(model), "os.zip", std::string(64, 'c')}; }

// Wizard states used by the guard table.
Wizard active_without_model() {
  Wizard w;
  // The fields are set by hand to get a mix that breaks two rules at once, which shows the rule
  // that is checked first. The byte count is not zero, so a refusal that reset it would be
  // noticed.
  w.write_active = true;
  w.write_phase = WritePhase::writing;
  w.write_bytes = 7;
  return w;
}

// Model, medium and verified image are all in place, so the running write is the one reason left
// for begin_write to refuse.
Wizard active_with_model() {
  Wizard w = active_without_model();
  w.model_id = "raspberry-pi-5-4gb";
  w.media_position_id = "PhysicalDrive1";
  w.image_verified = true;
  w.step = WizardStep::write;
  return w;
}

Wizard guided_without_model() {
  Wizard w;
  w.step = WizardStep::guided;
  // Set so that a refused guided_update that cleared the branch would show up in the comparison.
  w.guided_branch = GuidedBranch::pre_flashed;
  return w;
}

// Puts the step at media for any id, even one for which select_model would choose guided. The
// guard table uses this to show that guided_update goes by the step and not by the model.
Wizard with_model(std::string id) {
  Wizard w;
  w.model_id = std::move(id);
  w.step = WizardStep::media;
  return w;
}

TEST(WizardGuards, RefusalsInOrderLeaveTheWizardUnchanged) {
  using Op = std::function<Status(Wizard&)>;
  const Op select_model_op = [](Wizard& w) { return select_model(w, "raspberry-pi-5-4gb"); };
  const Op select_machine_op = [](Wizard& w) { return select_machine(w, "seeed-recomputer-j3011"); };
  const Op clear_op = [](Wizard& w) { return clear_selection(w); };
  const Op media_op = [](Wizard& w) { return select_media(w, "PhysicalDrive3"); };
  // The image carries the wizard's own model, or an empty name without one. An image for another
  // model is accepted without effect, and that would hide the medium check.
  const Op verified_op = [](Wizard& w) { return mark_image_verified(w, image_of(w.model_id.value_or(""))); };
  const Op preset_op = [](Wizard& w) { return set_inject_preset(w, ssid_preset("home")); };
  // 33 characters, one more than the limit of 32.
  const Op bad_preset_op = [](Wizard& w) { return set_inject_preset(w, ssid_preset(std::string(33, 'x'))); };
  const Op no_preset_op = [](Wizard& w) { return set_inject_preset(w, std::nullopt); };
  const Op begin_op = [](Wizard& w) { return begin_write(w); };
  // awaiting_elevation is a phase that takes no progress. On a wizard without a write, the missing
  // write must be reported before the wrong phase.
  const Op elevation_op = [](Wizard& w) { return record_progress(w, WritePhase::awaiting_elevation, 1); };
  const Op writing_op = [](Wizard& w) { return record_progress(w, WritePhase::writing, 1); };
  const Op guided_op = [](Wizard& w) { return guided_update(w, DeviceProbe{}); };
  const Op complete_op = [](Wizard& w) { return complete_guided(w); };

  // Breaks both begin_write rules, a running write and an unverified image. The image rule (IL-12)
  // has to be the one reported.
  Wizard unverified_active = active_with_model();
  unverified_active.image_verified = false;
  Wizard guided_unknown_model = guided_without_model();
  guided_unknown_model.model_id = "no-such-machine";
  Wizard guided_not_done = guided_unknown_model;
  // A model the registry knows, at the guided step, with guided_done still false: only the
  // unfinished checklist is left to refuse.
  guided_not_done.model_id = "seeed-recomputer-j3011";
  // guided_done is true while the step is still model, so complete_guided has to look at the step
  // first.
  Wizard done_elsewhere;
  done_elsewhere.guided_done = true;

  // The expected code and detail identify the exact rule, since most rows share the same code.
  struct Case {
    const char* what;
    Wizard before;
    Op op;
    std::string code;
    std::string detail;
  } cases[] = {
      {"select_model while writing", active_with_model(), select_model_op, "RK-WIZARD-STATE", "write active"},
      {"select_machine while writing", active_with_model(), select_machine_op, "RK-WIZARD-STATE", "write active"},
      {"clear_selection while writing", active_with_model(), clear_op, "RK-WIZARD-STATE", "write active"},
      {"select_media: model before write", active_without_model(), media_op, "RK-WIZARD-STATE", "no model selected"},
      {"select_media: no model", Wizard{}, media_op, "RK-WIZARD-STATE", "no model selected"},
      {"select_media while writing", active_with_model(), media_op, "RK-WIZARD-STATE", "write active"},
      {"mark_image_verified: no media", active_without_model(), verified_op, "RK-WIZARD-STATE", "no media selected"},
      {"set_inject_preset: write before model", active_without_model(), preset_op, "RK-WIZARD-STATE",
       "write active"},
      {"set_inject_preset: clearing while writing", active_with_model(), no_preset_op, "RK-WIZARD-STATE",
       "write active"},
      {"set_inject_preset: no model", Wizard{}, preset_op, "RK-WIZARD-STATE", "no model selected"},
      {"set_inject_preset: model not a Pi", with_model("orin-nano-super-devkit"), preset_op, "RK-INJECT-INVALID",
       "inject preset applies to Pi models only"},
      {"set_inject_preset: invalid preset", with_model("raspberry-pi-5-4gb"), bad_preset_op, "RK-INJECT-INVALID",
       "network.wifi_ssid longer than 32 chars"},
      {"begin_write: IL-12 before IL-11", unverified_active, begin_op, "RK-WIZARD-STATE",
       "image not verified (IL-12)"},
      {"begin_write: fresh", Wizard{}, begin_op, "RK-WIZARD-STATE", "image not verified (IL-12)"},
      {"begin_write: IL-11", active_with_model(), begin_op, "RK-WIZARD-STATE", "write already active (IL-11)"},
      {"record_progress: not active before phase", Wizard{}, elevation_op, "RK-WIZARD-STATE", "write not active"},
      {"record_progress: not active", with_model("x"), writing_op, "RK-WIZARD-STATE", "write not active"},
      {"record_progress: elevation phase", active_with_model(), elevation_op, "RK-WIZARD-STATE",
       "elevation phase takes no progress"},
      {"guided_update: step before model", Wizard{}, guided_op, "RK-WIZARD-STATE", "not in guided step"},
      {"guided_update: step with a recovery model", with_model("seeed-recomputer-j3011"), guided_op,
       "RK-WIZARD-STATE", "not in guided step"},
      {"guided_update: no model", guided_without_model(), guided_op, "RK-WIZARD-STATE", "no model selected"},
      {"guided_update: model not in registry", guided_unknown_model, guided_op, "RK-WIZARD-STATE",
       "guided model not in registry"},
      {"complete_guided: step before done", done_elsewhere, complete_op, "RK-WIZARD-STATE", "not in guided step"},
      {"complete_guided: not done", guided_not_done, complete_op, "RK-WIZARD-STATE", "guided checklist incomplete"},
  };
  for (const auto& c : cases) {
    Wizard w = c.before;
    auto r = c.op(w);
    // Stops on an unexpected success, because reading the error of a result that holds none is
    // undefined.
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), CoreError::make(c.code).with_param("detail", c.detail)) << c.what;
    // The whole wizard is compared, so a guard that ran after a first change would be caught.
    EXPECT_EQ(w, c.before) << c.what;
  }
}

TEST(WizardOps, SelectionsSetTheStepAndClearWhatDependedOnThem) {
  Wizard w;
  // These leftovers show what a new model resets: the guided fields are cleared, while write_done
  // is kept, as checked further down.
  w.write_done = true;
  w.guided_branch = GuidedBranch::pre_flashed;
  w.guided_done = true;
  ASSERT_TRUE(select_model(w, "raspberry-pi-5-4gb"));
  EXPECT_EQ(w.step, WizardStep::media);
  EXPECT_FALSE(w.guided_branch.has_value());
  EXPECT_FALSE(w.guided_done);
  ASSERT_TRUE(select_media(w, "PhysicalDrive1"));
  ASSERT_TRUE(mark_image_verified(w, image_of("raspberry-pi-5-4gb")));
  ASSERT_TRUE(set_inject_preset(w, ssid_preset("home")));
  EXPECT_EQ(w.step, WizardStep::write);

  // A new media keeps the verified image.
  ASSERT_TRUE(select_media(w, "PhysicalDrive2"));
  EXPECT_TRUE(w.image_verified);
  // The step falls back to download although the image is still verified; marking the image again
  // moves it to write.
  EXPECT_EQ(w.step, WizardStep::download);

  // A new model clears the medium, the image and the preset.
  Wizard again = w;
  ASSERT_TRUE(select_model(again, "catalog-only-model"));
  EXPECT_EQ(again.step, WizardStep::media);
  // The id is taken as given and leads to the media step; no registry entry is demanded at this
  // point.
  EXPECT_EQ(again.model_id, std::optional<std::string>("catalog-only-model"));
  // Any of the four still set makes the whole expression true, so one check covers them all.
  EXPECT_FALSE(again.media_position_id || again.inject_preset || again.image_verified || again.verified_image);
  EXPECT_TRUE(again.write_done);

  ASSERT_TRUE(select_model(again, "seeed-recomputer-j3011"));
  EXPECT_EQ(again.step, WizardStep::guided);
  // The capital S makes this a different id. Matching is case-sensitive, and an id that does not
  // match takes the media path instead of the guided one.
  ASSERT_TRUE(select_model(again, "Seeed-recomputer-j3011"));
  EXPECT_EQ(again.step, WizardStep::media);

  // select_machine and clear_selection keep the guided fields and write_done.
  Wizard m = w;
  // select_model had cleared both fields, so they are filled again to show that the next two
  // operations leave them alone.
  m.guided_branch = GuidedBranch::script_path;
  m.guided_done = true;
  ASSERT_TRUE(select_machine(m, "seeed-recomputer-j3011"));
  // A machine takes the place of the model: the model, medium, image and preset are gone and the
  // step is back at model.
  EXPECT_EQ(wizard_to_json(m),
            R"({"step":"model","model_id":null,"machine_id":"seeed-recomputer-j3011","media_position_id":null,)"
            R"("image_verified":false,"write_active":false,"write_done":true,"write_phase":null,"write_bytes":0,)"
            R"("verify_bytes":0,"guided_branch":"script_path","guided_done":true,"firmware_branch_rounds":0,)"
            R"("inject_preset":null})");
  ASSERT_TRUE(clear_selection(m));
  EXPECT_FALSE(m.machine_id.has_value());
  EXPECT_EQ(m.guided_branch, GuidedBranch::script_path);
  EXPECT_TRUE(m.guided_done);
  EXPECT_EQ(m.step, WizardStep::model);
}

TEST(WizardOps, PresetIsStoredAsGivenOrCleared) {
  Wizard none;
  // Clearing is allowed without a model, whereas storing a preset is refused with "no model
  // selected".
  EXPECT_TRUE(set_inject_preset(none, std::nullopt));
  EXPECT_EQ(none, Wizard{});

  Wizard w = with_model("raspberry-pi-zero-2w");
  InjectPreset p = ssid_preset("home");
  // A blank name beside a real network. One member with content keeps the whole preset, and the
  // blank is stored untrimmed.
  p.identity = IdentityPreset{" ", std::nullopt};
  ASSERT_TRUE(set_inject_preset(w, p));
  EXPECT_EQ(w.inject_preset, p);

  // Every member here is absent, blank or empty. Such a preset counts as no preset, so it removes
  // the stored one instead of replacing it.
  InjectPreset blank;
  blank.identity = IdentityPreset{"  ", ""};
  blank.claim = ClaimPreset{std::nullopt, std::nullopt};
  ASSERT_TRUE(set_inject_preset(w, blank));
  EXPECT_FALSE(w.inject_preset.has_value());

  // Stored again so that the clearing call after it has something to remove.
  ASSERT_TRUE(set_inject_preset(w, p));
  ASSERT_TRUE(set_inject_preset(w, std::nullopt));
  EXPECT_FALSE(w.inject_preset.has_value());
}

TEST(WizardOps, WriteOpensOnceAndRecordsProgress) {
  Wizard w = with_model("raspberry-pi-5-4gb");
  ASSERT_TRUE(select_media(w, "PhysicalDrive1"));
  ASSERT_TRUE(mark_image_verified(w, image_of("raspberry-pi-5-4gb")));
  // Leftovers of an earlier write: begin_write must set both counters back to zero but leave
  // write_done alone.
  w.write_done = true;
  w.write_bytes = 99;
  w.verify_bytes = 98;
  ASSERT_TRUE(begin_write(w));
  EXPECT_TRUE(w.write_active);
  // A write opens in the phase that record_progress does not accept, so the first progress report
  // has to name a later one.
  EXPECT_EQ(w.write_phase, WritePhase::awaiting_elevation);
  EXPECT_EQ(w.write_bytes, 0u);
  EXPECT_EQ(w.verify_bytes, 0u);
  EXPECT_TRUE(w.write_done);
  EXPECT_EQ(w.step, WizardStep::write);

  ASSERT_TRUE(record_progress(w, WritePhase::writing, 4096));
  EXPECT_EQ(w.write_bytes, 4096u);
  EXPECT_EQ(w.write_phase, WritePhase::writing);
  // The phase selects the counter: writing goes to write_bytes and verifying to verify_bytes, and
  // the other one keeps its value.
  ASSERT_TRUE(record_progress(w, WritePhase::verifying, 512));
  EXPECT_EQ(w.verify_bytes, 512u);
  EXPECT_EQ(w.write_bytes, 4096u);
  // The copy is changed in the phase alone and then compared whole, which proves that 123456
  // reached neither counter.
  Wizard before = w;
  ASSERT_TRUE(record_progress(w, WritePhase::injecting, 123456));
  before.write_phase = WritePhase::injecting;
  EXPECT_EQ(w, before);

  // Marking the image verified is not refused during a write.
  w.step = WizardStep::download;
  ASSERT_TRUE(mark_image_verified(w, image_of("raspberry-pi-5-4gb")));
  // The step was put back by hand just before, so this shows that marking the image is what moves
  // it.
  EXPECT_EQ(w.step, WizardStep::write);
}

TEST(WizardOps, AVerifiedImageBelongsToItsModel) {
  Wizard w = with_model("raspberry-pi-5-8gb");
  ASSERT_TRUE(select_media(w, "PhysicalDrive1"));
  // A download for another model ends: nothing is verified, and it is no failure, also while
  // the new pick has no medium yet.
  const Wizard before = w;
  // The wizard holds the 8gb model and the image is for the 4gb one. The call succeeds and does
  // nothing, so callers cannot take success to mean that the image is now verified.
  ASSERT_TRUE(mark_image_verified(w, image_of("raspberry-pi-5-4gb")));
  EXPECT_EQ(w, before);
  // Without a medium, an image for the right model would be refused. The model is compared first,
  // so a late download for another model still ends quietly.
  const Wizard no_medium = with_model("raspberry-pi-5-8gb");
  Wizard late = no_medium;
  ASSERT_TRUE(mark_image_verified(late, image_of("raspberry-pi-5-4gb")));
  EXPECT_EQ(late, no_medium);

  const VerifiedImage mine = image_of("raspberry-pi-5-8gb");
  ASSERT_TRUE(mark_image_verified(w, mine));
  EXPECT_TRUE(w.image_verified);
  // The full image is kept beside the flag, because begin_write compares the file and digest with
  // it later.
  EXPECT_EQ(w.verified_image, mine);
  // ... and a late one for another model leaves it verified for this one.
  ASSERT_TRUE(mark_image_verified(w, image_of("raspberry-pi-5-4gb")));
  EXPECT_EQ(w.verified_image, mine);

  // The write begins only for the selection and image it was checked for.
  VerifiedImage other_digest = mine;
  other_digest.uncompressed_sha256 = std::string(64, 'd');
  VerifiedImage other_file = mine;
  other_file.file = "os2.zip";
  // Each row holds a label, the image, the medium and the expected detail. A different model or
  // medium means the selection changed; the right model with another file or digest means that
  // this image was not verified.
  const std::tuple<const char*, VerifiedImage, std::string, std::string> refusals[] = {
      {"another model", image_of("raspberry-pi-5-4gb"), "PhysicalDrive1", "selection changed"},
      {"another medium", mine, "PhysicalDrive2", "selection changed"},
      {"another digest", other_digest, "PhysicalDrive1", "image not verified (IL-12)"},
      {"another file", other_file, "PhysicalDrive1", "image not verified (IL-12)"},
  };
  for (const auto& [what, image, medium, detail] : refusals) {
    // A fresh copy for each row, so that the rows do not affect each other and w stays ready for
    // the write below.
    Wizard copy = w;
    auto r = begin_write(copy, image, medium);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), wizard_state_error(detail)) << what;
    EXPECT_EQ(copy, w) << what;
  }
  Wizard active = w;
  ASSERT_TRUE(begin_write(active, mine, "PhysicalDrive1"));
  EXPECT_TRUE(active.write_active);
  // Both the model and the medium are wrong here as well, yet the running write is reported first.
  EXPECT_EQ(begin_write(active, image_of("x"), "PhysicalDrive9").error(),
            wizard_state_error("write already active (IL-11)"));
}

// Takes a real registry entry and replaces only its tiers, so the checklist is still the one for
// the J3011. The dereference needs that id to stay in the registry.
Machine fake_machine(Tiers tiers) {
  Machine m = *find_machine("seeed-recomputer-j3011");
  m.tiers = tiers;
  return m;
}

TEST(WizardGuided, BranchesFollowTheProbeAndTheTiers) {
  DeviceProbe ready;  // every checklist item done for the J3011
  ready.dt_model = "Seeed reComputer J3011";
  ready.mem_total_bytes = 8'000'000'000;
  ready.storage_bytes = 128'000'000'000;
  ready.gigabit_link = true;
  ready.local_page_ok = true;
  ready.install_triggered = true;

  // Starts from the full or the empty probe and then sets the two fields that pick the branch.
  // With complete true and no l4t value, the checklist items are done but the version stays
  // unknown.
  auto probe = [&](bool pre_flashed, std::optional<std::uint32_t> l4t, bool complete) {
    DeviceProbe p = complete ? ready : DeviceProbe{};
    p.pre_flashed = pre_flashed;
    p.l4t_major = l4t;
    return p;
  };
  struct Case {
    const char* what;
    // The second flag is tier B and the third the script path. A pre-flashed device with tier B is
    // done at once, without the checklist. Otherwise l4t 36 with the script path gives
    // script_path, done only when the checklist is complete; 35, 37 and unknown give no branch,
    // and without a branch nothing is done.
    Tiers tiers;
    DeviceProbe probe;
    std::optional<GuidedBranch> branch;
    bool done;
  } cases[] = {
      {"all unknown", {false, true, true}, DeviceProbe{}, std::nullopt, false},
      {"pre-flashed with tier B", {false, true, true}, probe(true, std::nullopt, false), GuidedBranch::pre_flashed, true},
      {"pre-flashed without tier B, l4t 36", {false, false, true}, probe(true, 36, false), GuidedBranch::script_path,
       false},
      {"pre-flashed without tier B, l4t 35", {false, false, true}, probe(true, 35, false), std::nullopt, false},
      {"pre-flashed without tier B, l4t unknown", {false, false, true}, probe(true, std::nullopt, true), std::nullopt,
       false},
      {"l4t 36 and checklist complete", {false, true, true}, probe(false, 36, true), GuidedBranch::script_path, true},
      {"l4t 36 without script path", {false, true, false}, probe(false, 36, true), std::nullopt, false},
      {"l4t 37", {false, true, true}, probe(false, 37, true), std::nullopt, false},
  };
  for (const auto& c : cases) {
    Wizard w;
    w.step = WizardStep::guided;
    w.model_id = "fake";
    w.guided_branch = GuidedBranch::pre_flashed;  // recomputed every time
    // Starts as true so that the rows expecting false prove that it is worked out anew.
    w.guided_done = true;
    const Machine m = fake_machine(c.tiers);
    // Stands in for the registry and knows a single id. It refers to m of this pass of the loop,
    // so it must not be kept beyond it.
    auto lookup = [&](std::string_view id) { return id == "fake" ? std::optional<Machine>(m) : std::nullopt; };
    ASSERT_TRUE(guided_update(w, c.probe, lookup)) << c.what;
    EXPECT_EQ(w.guided_branch, c.branch) << c.what;
    EXPECT_EQ(w.guided_done, c.done) << c.what;
    EXPECT_EQ(w.step, WizardStep::guided) << c.what;
  }
}

TEST(WizardGuided, RegistryFlowToClaim) {
  Wizard w;
  ASSERT_TRUE(select_model(w, "seeed-recomputer-j3011"));
  ASSERT_EQ(w.step, WizardStep::guided);
  // Without a lookup argument the model is looked up in the registry.
  ASSERT_TRUE(guided_update(w, DeviceProbe{}));
  EXPECT_FALSE(w.guided_branch.has_value());
  EXPECT_FALSE(w.guided_done);
  // An empty probe is accepted but settles nothing, so leaving the guided step is refused.
  EXPECT_EQ(complete_guided(w).error(), wizard_state_error("guided checklist incomplete"));

  DeviceProbe p;
  // This one field is enough: the registry entry allows the pre-flashed branch, which needs no
  // checklist.
  p.pre_flashed = true;
  ASSERT_TRUE(guided_update(w, p));
  EXPECT_EQ(w.guided_branch, GuidedBranch::pre_flashed);
  ASSERT_TRUE(complete_guided(w));
  // Completing moves the step on and keeps guided_done, so the wizard still shows how it got
  // there.
  EXPECT_EQ(w.step, WizardStep::claim);
  EXPECT_TRUE(w.guided_done);

  // Guided updates are not refused during a write, and never change the step.
  Wizard active;
  ASSERT_TRUE(select_model(active, "seeed-recomputer-j3011"));
  // Set after select_model, which would be refused while a write is active.
  active.write_active = true;
  ASSERT_TRUE(guided_update(active, p));
  EXPECT_EQ(active.step, WizardStep::guided);
}

}  // namespace
}  // namespace varnel
