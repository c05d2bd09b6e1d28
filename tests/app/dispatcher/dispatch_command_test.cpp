/*
 * Checks how a call by name becomes a reply: the name is looked up in the command table, the
 * payload is turned into arguments, the body runs directly or as a task, and its value, error or
 * exception is encoded. The DispatchCommand tests take the whole path, mostly through the fixture,
 * whose future collects the answer of synchronous and asynchronous commands alike. The RunBody and
 * TakeArgs tests call a single stage and look at what it returns.
 */
#include <gtest/gtest.h>

#include "dispatch_fixture.hpp"
#include "shell/reply.hpp"

namespace varnel::app {
namespace {

using testing::DispatchFixture;
using shell::BytesPayload;
using shell::JsonPayload;

TEST(DispatchCommand, NamesAreMatchedByteForByte) {
  DispatchFixture f;
  // Wrong case, a trailing space, a missing last letter and an empty name must each miss, so the
  // lookup may not fold case, trim or match prefixes.
  for (const char* name : {"Wizard_get", "wizard_get ", "wizard_ge", "", "shell:event|listen"}) {
    auto sent = f.send(name, JsonPayload{"{}"});
    EXPECT_FALSE(sent.taken) << name;
  }
  // The count is pinned, so adding or removing a command means changing this number too.
  EXPECT_EQ(command_table().size(), 22u);
  // Comparing addresses shows that the lookup gives the table's own entry. It also catches a
  // duplicate name: whichever entry is found, the other one fails.
  for (const auto& spec : command_table()) EXPECT_EQ(find_command(spec.name), &spec);
}

struct ArgCase {
  const char* command;
  const char* payload;
  const char* text;
};

TEST(DispatchCommand, ArgumentRefusalsCarryTheShellTexts) {
  // Keys are matched by case, so positionid leaves positionId missing. An array has no keys and
  // gives the missing key text too, while null counts as present and gives the wrong type text.
  const ArgCase cases[] = {
      {"wizard_select_model", "{}",
       "invalid args `modelId` for command `wizard_select_model`: command wizard_select_model missing required key "
       "modelId"},
      {"wizard_select_model", R"({"modelId":5})",
       "invalid args `modelId` for command `wizard_select_model`: invalid type: integer `5`, expected a string"},
      {"wizard_select_model", R"({"modelId":null})",
       "invalid args `modelId` for command `wizard_select_model`: invalid type: null, expected a string"},
      {"wizard_select_media", R"({"positionid":"PhysicalDrive1"})",
       "invalid args `positionId` for command `wizard_select_media`: command wizard_select_media missing required "
       "key positionId"},
      {"wizard_select_machine", "[]",
       "invalid args `machineId` for command `wizard_select_machine`: command wizard_select_machine missing required "
       "key machineId"},
      {"wizard_set_inject_preset", R"({"preset":"x"})",
       "invalid args `preset` for command `wizard_set_inject_preset`: invalid type: string \"x\", expected struct "
       "InjectPreset"},
      // Asynchronous: the task answers its own argument errors.
      {"write_execute", R"({"force":"yes"})",
       "invalid args `force` for command `write_execute`: invalid type: string \"yes\", expected a boolean"},
      {"write_execute", "{}",
       "invalid args `force` for command `write_execute`: command write_execute missing required key force"},
      {"download_and_verify", "{}",
       "invalid args `kind` for command `download_and_verify`: command download_and_verify missing required key "
       "kind"},
  };
  DispatchFixture f;
  for (const auto& c : cases) {
    auto sent = f.send(c.command, JsonPayload{c.payload});
    // A known name counts as taken even when its arguments are then refused; the refusal travels
    // in the reply.
    ASSERT_TRUE(sent.taken) << c.command;
    EXPECT_EQ(DispatchFixture::wait(sent), shell::refuse(c.text)) << c.command << " " << c.payload;
  }
}

TEST(DispatchCommand, BytesPayloadIsRefusedOnlyWhereANamedArgumentIsNeeded) {
  DispatchFixture f;
  // Bytes hold no keys to search, so the text names the payload kind instead of just calling the
  // key missing.
  auto sent = f.send("wizard_select_model", BytesPayload{{1, 2, 3}});
  EXPECT_EQ(DispatchFixture::wait(sent),
            shell::refuse("invalid args `modelId` for command `wizard_select_model`: command wizard_select_model "
                          "expected a value for key modelId but the IPC call used a bytes payload"));
  // A command without arguments runs whatever the payload.
  auto version = f.send("update_current_version", BytesPayload{{1}});
  EXPECT_EQ(DispatchFixture::wait(version), shell::resolve("\"0.5.3\""));
}

TEST(DispatchCommand, UndeclaredKeysAreIgnoredAndAnswersAreEncoded) {
  DispatchFixture f;
  // 2 would be the wrong type for another command's modelId, yet it raises no error here, because
  // this command declares no arguments.
  auto sent = f.send("update_current_version", JsonPayload{R"({"extra":1,"modelId":2})"});
  EXPECT_EQ(DispatchFixture::wait(sent), shell::resolve("\"0.5.3\""));
}

TEST(DispatchCommand, AnErrorValueRejectsWithItsCodeAndParams) {
  struct Case {
    const char* command;
    const char* payload;
    CoreError error;
  };
  const Case cases[] = {
      // Synchronous: open_fda_settings always answers its error.
      {"open_fda_settings", "{}",
       CoreError::detail("RK-HELPER-PROTOCOL", "full disk access settings exist only on macOS")},
      // Asynchronous: the task answers; a catalog is there but no model is chosen.
      {"download_and_verify", R"({"kind":"os"})", CoreError::make("RK-WIZARD-STATE")},
  };
  DispatchFixture f;
  // Filled before the first send, because a command's task may read the state from a worker
  // thread.
  f.state.catalog = Catalog{1, "2026-05-01T00:00:00Z", {}};
  for (const auto& c : cases) {
    auto sent = f.send(c.command, JsonPayload{c.payload});
    ASSERT_TRUE(sent.taken) << c.command;
    EXPECT_EQ(DispatchFixture::wait(sent), shell::reject(c.error.to_json())) << c.command;
  }
}

// A runtime that cannot start a task (out of threads, out of memory).
struct RefusingRuntime final : TaskRuntime {
  // Throws on the calling thread and drops the task, so the answer can only come from the
  // dispatcher's own handling.
  void spawn(std::function<void()>) override { throw std::runtime_error("no thread left"); }
};

TEST(DispatchCommand, ATaskThatCannotStartIsAnsweredWithItsFixedCode) {
  DispatchFixture f;
  RefusingRuntime refusing;
  CommandContext ctx{f.state, f.events, refusing, nullptr};
  // Keeps every reply, where the fixture would silently drop a second one, so the size check below
  // proves there was exactly one.
  std::vector<shell::Reply> answers;
  shell::InvokeRequest req{"update_check", JsonPayload{"{}"}, [&](shell::Reply r) { answers.push_back(r); }};
  bool taken = false;
  EXPECT_NO_THROW(taken = dispatch_command(ctx, req));
  EXPECT_TRUE(taken);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], shell::reject(CoreError::detail("RK-UPD-MANIFEST", "task not started: no thread left").to_json()));
}

// Bodies that end without a result.
CommandSpec throwing(std::string_view name, Runs runs) {
  return {name, runs, {}, [](CommandContext&, const CommandArgs&) -> CommandAnswer {
            throw std::runtime_error("disk vanished");
          }};
}

TEST(RunBody, ThrowingAsyncBodiesAnswerTheirFixedCode) {
  // The bodies are identical, so the code in the reply follows from the command's name; the
  // exception's text is carried along as the detail.
  const std::pair<const char*, const char*> cases[] = {
      {"download_and_verify", "RK-DL-IO"},
      {"write_execute", "RK-WRITE-IO"},
      {"update_check", "RK-UPD-MANIFEST"},
      {"update_install", "RK-UPD-INSTALL"},
  };
  DispatchFixture f;
  for (auto [name, code] : cases) {
    // The reply is the return value, so nothing is awaited even for an async spec.
    shell::Reply r = run_body(throwing(name, Runs::async), f.ctx, CommandArgs({}));
    EXPECT_EQ(r, shell::reject(CoreError::detail(code, "disk vanished").to_json())) << name;
  }
}

TEST(RunBody, AWriteBodyThrowingBeforeItsWriteLeavesTheRunningWriteAlone) {
  DispatchFixture f;
  {
    // Held only for this block: run_body may need the same mutex while handling the failure, and
    // would block if the test still had it.
    std::lock_guard lock(f.state.wizard->mutex);
    f.state.wizard->wizard.step = WizardStep::write;
    f.state.wizard->wizard.write_active = true;
    f.state.wizard->wizard.write_phase = WritePhase::writing;
  }
  // The body throws without touching the wizard, so the active write belongs to an earlier call,
  // and the failure handling must not end it.
  shell::Reply r = run_body(throwing("write_execute", Runs::async), f.ctx, CommandArgs({}));
  EXPECT_EQ(r, shell::reject(CoreError::detail("RK-WRITE-IO", "disk vanished").to_json()));
  std::lock_guard lock(f.state.wizard->mutex);
  EXPECT_TRUE(f.state.wizard->wizard.write_active);  // at most one write, and it is still the first
  EXPECT_EQ(f.state.wizard->wizard.write_phase, WritePhase::writing);
}

TEST(RunBody, AThrowingSyncBodyStillAnswers) {
  DispatchFixture f;
  shell::Reply r = run_body(throwing("media_list", Runs::sync), f.ctx, CommandArgs({}));
  // Unlike the async bodies above, a failing sync body gives a plain refusal text that names the
  // command, not a coded error.
  EXPECT_EQ(r, shell::refuse("command media_list ended without a result: disk vanished"));
  // An int is no std::exception and has no message to quote, so the reply falls back to a fixed
  // wording.
  CommandSpec odd{"log_open", Runs::sync, {}, [](CommandContext&, const CommandArgs&) -> CommandAnswer { throw 7; }};
  EXPECT_EQ(run_body(odd, f.ctx, CommandArgs({})), shell::refuse("command log_open ended without a result: unknown failure"));
}

TEST(TakeArgs, PresetMissingOrNullIsNoPreset) {
  const CommandSpec* spec = find_command("wizard_set_inject_preset");
  ASSERT_NE(spec, nullptr);
  // This argument is optional: missing and null both succeed with an empty value, whereas modelId
  // is refused in both cases.
  for (const char* payload : {"{}", R"({"preset":null})"}) {
    auto args = take_args(*spec, JsonPayload{payload});
    ASSERT_TRUE(args.has_value()) << payload;
    EXPECT_FALSE(args->preset(0).has_value());
  }
  auto args = take_args(*spec, JsonPayload{R"({"preset":{"api_base":"https://x.example"}})"});
  ASSERT_TRUE(args.has_value()) << args.error();
  ASSERT_TRUE(args->preset(0).has_value());
}

TEST(TakeArgs, FlagAndTextAreTakenInTableOrder) {
  const CommandSpec* write = find_command("write_execute");
  // force2 is undeclared and ignored. Index 0 counts the arguments the command declares, not the
  // keys of the payload.
  auto a = take_args(*write, JsonPayload{R"({"force":true,"force2":1})"});
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->flag(0));
  const CommandSpec* model = find_command("wizard_select_model");
  auto b = take_args(*model, JsonPayload{R"({"modelId":"orin-nano"})"});
  ASSERT_TRUE(b.has_value());
  // Indexes start again for each command, and the accessor follows the argument's kind: text here,
  // flag above.
  EXPECT_EQ(b->text(0), "orin-nano");
}

}  // namespace
}  // namespace varnel::app
