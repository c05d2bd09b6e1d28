// The road of one write through the application's commands: the catalog in the state, the model
// and the medium chosen, download_and_verify from a loopback server, and write_execute through
// the real helper program over the real pipe, with the events and log records it leaves.
//
// What stands in for what:
//   - the disk list is the test's own (the command context's enumeration factory): one removable
//     USB disk whose position is "file:<path>" and whose os_path is a plain file in the working
//     directory;
//   - the write's ticket says "file_test" instead of "device", so the helper writes that file
//     instead of re-enumerating and opening a physical disk (one case below keeps "device" and
//     shows the helper's own re-check refusing the disk it cannot find);
//   - Linux, not root: a "pkexec" of the test's own on PATH plays the elevation prompt (it
//     starts the helper, or exits 126 as a dismissed prompt does); as root the helper is started
//     directly, as the program does. The real pkexec and polkit: the RealPkexec cases at the end
//     (root only; they run the PkexecAsUser cases as a throw-away user);
//   - catalog_fetch reads a catalog file; the accepted image's address is then pointed at the
//     loopback server, since the catalog's address rule admits only the maker's https hosts.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "other_user_linux.hpp"
#include "polkit_stage_linux.hpp"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/commands_async/async_fixture.hpp"
#include "commands/command_spec.hpp"
#include "commands/write_command.hpp"
#include "catalog/catalog.hpp"
#include "core/fatfs/fat_image.hpp"
#include "digest/sha256.hpp"
#include "e2e/kill_process.hpp"
#include "helper_processes.hpp"
#include "inject/build_inject_files.hpp"
#include "launch/current_process.hpp"
#include "os/env.hpp"
#include "os/file.hpp"
#include "process/process.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"
#include "support/zip_builder.hpp"
#include "text/lines.hpp"

namespace varnel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Event;
using ::varnel::testing::LogMark;
using ::varnel::testing::Route;
constexpr std::uint64_t kMiB = 1'048'576;

std::string helper_program() {
  std::string p = os::env_text("VARNEL_HELPER").value_or("");
#ifdef _WIN32
  if (p.starts_with("/")) p = "Z:" + p;  // a build path as wine sees it
#endif
  return p;
}

std::string pattern(std::size_t n, unsigned salt = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4093 + salt) & 0xff);
  return s;
}

void write_file(const fs::path& p, const std::string& bytes) {
  auto f = os::File::open(p, os::OpenMode::write_truncate);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_all(std::string_view(bytes)));
}

#ifndef _WIN32
void write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
}
#endif

// A disk image with an MBR whose first partition (FAT16, from sector 2048) holds `volume`.
std::string partitioned_image(const std::string& volume) {
  std::string img(kMiB, '\0');
  auto put32 = [&img](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) img[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  img[446 + 4] = static_cast<char>(0x0E);
  put32(446 + 8, 2048);
  put32(446 + 12, static_cast<std::uint32_t>(volume.size() / 512));
  img[510] = static_cast<char>(0x55);
  img[511] = static_cast<char>(0xAA);
  return img + volume;
}

class CommandsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    helper_ = helper_program();
    if (helper_.empty()) GTEST_SKIP() << "VARNEL_HELPER not set";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = fs::temp_directory_path() / os::path_from_utf8("varnel-e2e-cmd-" + std::to_string(current_process_id()) +
                                                           "-" + info->name() + "-\xe5\x86\x99");
    std::error_code ec;
    fs::remove_all(work_, ec);
    fs::create_directories(work_, ec);
    testing::set_env("VARNEL_CACHE", os::path_to_utf8(work_));
    testing::set_env("VARNEL_HELPER", helper_);
#ifndef _WIN32
    if (::geteuid() != 0 && !os::env_text("VARNEL_E2E_REAL_PKEXEC")) {
      fs::create_directories(work_ / "bin", ec);
      write_script(work_ / "bin" / "pkexec", "exec \"$@\"");
      saved_path_ = os::env_text("PATH").value_or("/usr/bin:/bin");
      testing::set_env("PATH", (work_ / "bin").string() + ":" + saved_path_);
    }
#endif
    target_ = work_ / "target.img";
    const std::string target = os::path_to_utf8(target_);
    disks_.devices = {testing::usb_disk("file:" + target, target, 8 * 1024 * kMiB)};
    tools_.disks = disks_.factory();
    tools_.ticket_mode = TicketMode::file_test;
    tools_.wait.connect_round = 1000ms;
    tools_.wait.grace = 1000ms;
  }

  void TearDown() override {
    wait_for_helpers();
    server_.stop();
    testing::set_env("VARNEL_HELPER", helper_);
    testing::unset_env("VARNEL_CACHE");
    if (!saved_path_.empty()) testing::set_env("PATH", saved_path_);
    std::error_code ec;
    fs::remove_all(work_, ec);
  }

  // The catalog file holds one model whose "os" image is this image, zipped. catalog_fetch reads
  // it; the accepted image's address is then pointed at the loopback server (the catalog's address
  // rule admits only the maker's https hosts).
  void offer_image(const std::string& image) {
    image_ = image;
    zip_ = ::varnel::testing::build_zip({{"os.img", image}}).bytes;
    server_.set("/os.zip", Route{.body = zip_});
    ImageEntry e = testing::zipped_os_entry(zip_.size(), image.size());
    e.sha256 = sha256_hex(zip_);
    e.uncompressed_sha256 = sha256_hex(image);
    Catalog catalog = testing::one_image_catalog(model_, e);
    catalog.models[0].min_media_bytes = 3 * 1024 * kMiB;
    write_file(work_ / "catalog.json", catalog_to_json(catalog));
    testing::set_env("VARNEL_CATALOG_JSON", os::path_to_utf8(work_ / "catalog.json"));
    auto fetched = call("catalog_fetch", {});
    testing::unset_env("VARNEL_CATALOG_JSON");
    ASSERT_TRUE(fetched) << fetched.error().debug();
    std::lock_guard lock(state_.catalog_mutex);
    ASSERT_TRUE(state_.catalog);
    state_.catalog->models[0].images[0].url = server_.url("/os.zip");
  }

  CommandAnswer call(std::string_view name, std::vector<CommandArgs::Slot> args) {
    CommandContext ctx{state_, app_, runtime_, tools_.disks};
    return find_command(name)->body(ctx, CommandArgs(std::move(args)));
  }

  // model -> medium -> (preset) -> download_and_verify, each through the command table.
  void choose_and_download(const std::optional<InjectPreset>& preset = std::nullopt) {
    auto model = call("wizard_select_model", {model_});
    ASSERT_TRUE(model) << model.error().debug();
    auto media = call("wizard_select_media", {disks_.devices[0].position_id});
    ASSERT_TRUE(media) << media.error().debug();
    if (preset) {
      auto set = call("wizard_set_inject_preset", {preset});
      ASSERT_TRUE(set) << set.error().debug();
    }
    auto answer = call("download_and_verify", {std::string("os")});
    ASSERT_TRUE(answer) << answer.error().debug();
    ASSERT_TRUE(testing::wizard_of(state_).image_verified);
  }

  Result<Wizard> write() { return write_execute(state_, app_, runtime_, false, tools_); }

  bool tickets_left() const {
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(work_, ec)) {
      if (f.path().filename().string().starts_with("ticket-")) return true;
    }
    return false;
  }

  // Helpers of earlier writes end by themselves; the next one waits for that.
  void wait_for_helpers() {
    for (int i = 0; i < 200 && e2e::find_started_helper(); ++i) std::this_thread::sleep_for(100ms);
  }

  // After a failure: the write ended, the ticket is gone, and a new write starts and succeeds.
  void expect_failed_then_recovers(const Result<Wizard>& failed, const std::string& code) {
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, code) << failed.error().debug();
    const Wizard w = testing::wizard_of(state_);
    EXPECT_FALSE(w.write_active);
    EXPECT_FALSE(w.write_done);
    EXPECT_FALSE(w.write_phase);
    EXPECT_EQ(w.step, WizardStep::write);
    EXPECT_FALSE(tickets_left());

    wait_for_helpers();
    app_.on_event = nullptr;
    auto again = write();
    ASSERT_TRUE(again) << again.error().debug();
    EXPECT_EQ(again->step, WizardStep::claim);
    EXPECT_TRUE(os::read_file(target_).value_or("") == image_);
    EXPECT_FALSE(tickets_left());
  }

  std::string helper_;
  std::string saved_path_;
  fs::path work_, target_;
  std::string model_ = "raspberry-pi-5-4gb";
  std::string image_, zip_;
  ::varnel::testing::HttpTestServer server_;
  testing::ListedDisks disks_;
  AppState state_;
  testing::RecordingApp app_;
  testing::InlineRuntime runtime_;
  WriteTools tools_;
};

TEST_F(CommandsE2E, TheWholeRoadEndsInClaim) {
  offer_image(pattern(6 * kMiB + 777));
  LogMark mark;
  choose_and_download();
  auto w = write();
  ASSERT_TRUE(w) << w.error().debug();
  EXPECT_EQ(w->step, WizardStep::claim);
  EXPECT_TRUE(w->write_done);
  EXPECT_FALSE(w->write_active);
  EXPECT_FALSE(w->write_phase);
  EXPECT_EQ(w->write_bytes, 4 * kMiB);  // the one progress poll, after the fourth data frame
  EXPECT_GT(w->verify_bytes, 0u);
  EXPECT_TRUE(os::read_file(target_).value_or("") == image_);
  EXPECT_FALSE(tickets_left());

  // Events: the download's, ending with "verify", then the write's, writing before verifying.
  auto events = app_.events();
  std::size_t i = 0;
  while (i < events.size() && events[i].name == "image-download-progress") ++i;
  ASSERT_GE(i, 2u);
  const std::string size = std::to_string(zip_.size());
  EXPECT_EQ(events[i - 1].payload, R"({"downloaded":)" + size + R"(,"phase":"verify","total":)" + size + "}");
  std::vector<std::string> write_events;
  for (; i < events.size(); ++i) {
    ASSERT_EQ(events[i].name, "write-progress");
    write_events.push_back(events[i].payload);
  }
  const std::string total = std::to_string(image_.size());
  ASSERT_GE(write_events.size(), 2u);
  EXPECT_EQ(write_events[0], R"({"bytes":4194304,"pct":66,"phase":"writing","total":)" + total + "}");
  for (std::size_t k = 1; k < write_events.size(); ++k) {
    EXPECT_NE(write_events[k].find(R"("phase":"verifying")"), std::string::npos) << write_events[k];
  }

  // The log records of a download and of a write, in order.
  std::vector<std::string> road;
  for (const auto& e : mark.events()) {
    if (e == "download.command_start" || e == "download.command_done" || e == "verify.done" || e == "write.begin" ||
        e == "write.done")
      road.push_back(e);
  }
  EXPECT_EQ(road, (std::vector<std::string>{"download.command_start", "verify.done", "download.command_done",
                                            "write.begin", "write.done"}));
  auto progress = mark.lines("write");
  EXPECT_EQ(std::count_if(progress.begin(), progress.end(),
                          [](const auto& l) { return l.event == "write.progress"; }),
            static_cast<long>(write_events.size()));
}

TEST_F(CommandsE2E, PresetFilesAreInjectedIntoTheBootPartition) {
  std::string volume;
#ifdef _WIN32
  auto fat = fatfs::testing::make_image({.clusters = 20000});
  volume.assign(reinterpret_cast<const char*>(fat.bytes.data()), fat.bytes.size());
  volume.resize(fat.size, '\0');
#else
  auto made = process::run_captured({"mkfs.fat", {"-F", "16", "-n", "BOOT", "-C", (work_ / "boot.vfat").string(), "16384"}});
  if (!made || made->exit_code != 0) GTEST_SKIP() << "mkfs.fat not available";
  volume = os::read_file(work_ / "boot.vfat").value();
  fs::remove(work_ / "boot.vfat");
#endif
  offer_image(partitioned_image(volume));
  InjectPreset preset;
  preset.network = NetworkPreset{"lab-wifi", "secret-psk", "CN"};
  preset.api_base = "https://edge.example";
  preset.claim = ClaimPreset{"org-42", "123456"};
  choose_and_download(preset);
  LogMark mark;
  auto w = write();
  ASSERT_TRUE(w) << w.error().debug();
  EXPECT_EQ(w->step, WizardStep::claim);
  auto lines = mark.lines("write");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
    return l.event == "write.progress" && l.fields.size() == 2 && l.fields[0].second == "injecting";
  }));

#ifndef _WIN32
  // Read back with mtools, at the partition's offset.
  testing::set_env("MTOOLS_SKIP_CHECK", "1");
  const std::string at = target_.string() + "@@1048576";
  for (const auto& file : build_inject_files(preset, model_)) {
    auto read = process::run_captured({"mtype", {"-i", at, "::/QUILMERE/" + file.name}});
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->exit_code, 0) << read->err;
    EXPECT_EQ(read->out, file.text) << file.name;
  }
#endif
}

TEST_F(CommandsE2E, ADiskSwappedAtTheSamePositionIsRefusedBeforeAnyHelper) {
  offer_image(pattern(6 * kMiB));
  choose_and_download();
  disks_.devices[0].serial = "SN-OTHER";
  disks_.devices[0].capacity_bytes = 16 * 1024 * kMiB;
  LogMark mark;
  auto refused = write();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "RK-HELPER-MISMATCH");
  EXPECT_EQ(mark.events("write"), (std::vector<std::string>{"write.precheck_fail"}));
  EXPECT_FALSE(e2e::find_started_helper());
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(testing::wizard_of(state_).write_active);
  EXPECT_TRUE(app_.events("write-progress").empty());

  // The card the user confirmed is back: the write goes ahead.
  disks_.devices[0].serial = "SN-0001";
  disks_.devices[0].capacity_bytes = 8 * 1024 * kMiB;
  auto w = write();
  ASSERT_TRUE(w) << w.error().debug();
  EXPECT_EQ(w->step, WizardStep::claim);
}

TEST_F(CommandsE2E, ThroughTheCommandTableTheHelperReChecksThePhysicalDisk) {
  offer_image(pattern(1 * kMiB));
  choose_and_download();
  LogMark mark;
  auto answer = call("write_execute", {false});
  ASSERT_FALSE(answer);
  // The program's ticket names a physical disk; the helper finds no such disk and refuses.
  EXPECT_EQ(answer.error().code, "RK-HELPER-MISMATCH") << answer.error().debug();
  EXPECT_EQ(answer.error().params.at("detail"), "media " + disks_.devices[0].position_id + " no longer present");
  EXPECT_FALSE(fs::exists(target_));
  expect_failed_then_recovers(fail(answer.error()), "RK-HELPER-MISMATCH");
}

TEST_F(CommandsE2E, HelperThatExitsAtOnce) {
  offer_image(pattern(1 * kMiB));
  choose_and_download();
#ifdef _WIN32
  const std::string quits = "C:\\windows\\system32\\hostname.exe";  // ends at once, whatever it is given
  if (!fs::exists(os::path_from_utf8(quits))) GTEST_SKIP() << "no hostname.exe in this prefix";
  const std::string code = "exit_code=";  // it refuses the argument it is given
#else
  write_script(work_ / "quits", "exit 3");
  const std::string quits = (work_ / "quits").string();
  const std::string code = "exit_code=3";
#endif
  testing::set_env("VARNEL_HELPER", quits);
  LogMark mark;
  auto failed = write();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().params.at("detail").starts_with("helper exited before pipe connect; " + code))
      << failed.error().debug();
  EXPECT_EQ(mark.events("write"), (std::vector<std::string>{"write.begin", "write.fail"}));
  testing::set_env("VARNEL_HELPER", helper_);
  expect_failed_then_recovers(failed, "RK-HELPER-PROTOCOL");
}

TEST_F(CommandsE2E, AnImageWithTheWrongDigestNeverReachesTheHelper) {
  offer_image(pattern(2 * kMiB));
  std::string right;
  {
    std::lock_guard lock(state_.catalog_mutex);
    auto& entry = state_.catalog->models[0].images[0];
    right = entry.uncompressed_sha256;
    entry.uncompressed_sha256 = std::string(64, 'c');
  }
  ASSERT_TRUE(call("wizard_select_model", {model_}));
  ASSERT_TRUE(call("wizard_select_media", {disks_.devices[0].position_id}));
  auto download = call("download_and_verify", {std::string("os")});
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error().code, "RK-IMAGE-HASH");
  auto refused = write();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::detail("RK-WIZARD-STATE", "image not verified (IL-12)"));
  EXPECT_FALSE(e2e::find_started_helper());
  EXPECT_FALSE(fs::exists(target_));

  {
    std::lock_guard lock(state_.catalog_mutex);
    state_.catalog->models[0].images[0].uncompressed_sha256 = right;
  }
  ASSERT_TRUE(call("download_and_verify", {std::string("os")}));
  auto w = write();
  ASSERT_TRUE(w) << w.error().debug();
  EXPECT_EQ(w->step, WizardStep::claim);
}

TEST_F(CommandsE2E, ArchiveChangedAfterItsCheck) {
  offer_image(pattern(3 * kMiB));
  choose_and_download();
  // Another image of the same size now lies where the verified one was.
  write_file(work_ / "os.zip", ::varnel::testing::build_zip({{"os.img", pattern(3 * kMiB, 7)}}).bytes);
  auto failed = write();
  write_file(work_ / "os.zip", zip_);
  expect_failed_then_recovers(failed, "RK-IMAGE-HASH");
}

TEST_F(CommandsE2E, ReadBackThatDiffersFromTheImage) {
  offer_image(pattern(12 * kMiB));
  choose_and_download();
  bool corrupted = false;
  app_.on_event = [&](const Event& e) {
    if (e.name != "write-progress" || corrupted) return;
    corrupted = true;
    // The medium does not keep what was written: its first byte changes under the helper.
    auto f = os::File::open(target_, os::OpenMode::write_existing);
    if (f) (void)f->write_all(std::string_view(image_[0] == 'x' ? "y" : "x"));
  };
  auto failed = write();
  ASSERT_TRUE(corrupted);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().params, (std::map<std::string, std::string, std::less<>>{{"offset_bytes", "0"}, {"segment", "0"}}))
      << failed.error().debug();
  expect_failed_then_recovers(failed, "RK-VERIFY-FAIL");
}

TEST_F(CommandsE2E, HelperKilledMidWrite) {
  offer_image(pattern(12 * kMiB));
  choose_and_download();
  bool killed = false;
  app_.on_event = [&](const Event& e) {
    if (e.name != "write-progress" || killed) return;
    auto pid = e2e::find_started_helper();
    killed = pid && e2e::kill_process(*pid);
  };
  auto failed = write();
  ASSERT_TRUE(killed);
  expect_failed_then_recovers(failed, "RK-HELPER-PROTOCOL");
}

TEST_F(CommandsE2E, ATaskThatThrowsStillEndsTheWrite) {
  offer_image(pattern(12 * kMiB));
  choose_and_download();
  app_.on_event = [](const Event& e) {
    if (e.name == "write-progress") throw std::runtime_error("event sink gone");
  };
  LogMark mark;
  auto failed = write();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CoreError::detail("RK-WRITE-IO", "event sink gone"));
  EXPECT_EQ(mark.events("write").back(), "write.fail");
  expect_failed_then_recovers(failed, "RK-WRITE-IO");
}

TEST_F(CommandsE2E, ElevationDeniedEndsTheWriteAsFailed) {
#ifdef _WIN32
  GTEST_SKIP() << "the elevation prompt cannot be dismissed under wine";
#else
  if (::geteuid() == 0) {
    // Root is never asked: run this case again as an ordinary user, who is, from copies that
    // user can reach wherever the build lies.
    auto copies = e2e::ProgramsForUser::make(65534, 65534, helper_);
    ASSERT_TRUE(copies) << copies.error();
    auto child = process::run_captured(copies->command("CommandsE2E.ElevationDeniedEndsTheWriteAsFailed", {}));
    if (!child || child->out.find("[  PASSED  ] 1 test") == std::string::npos) {
      if (child && child->out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << child->out;
    }
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_EQ(child->exit_code, 0) << child->out << child->err;
    EXPECT_NE(child->out.find("[  PASSED  ] 1 test"), std::string::npos) << child->out;
    return;
  }
  offer_image(pattern(1 * kMiB));
  choose_and_download();
  write_script(work_ / "bin" / "pkexec", "exit 126");  // the prompt dismissed
  LogMark mark;
  auto failed = write();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "RK-ELEVATION-DENIED") << failed.error().debug();
  auto lines = mark.lines("write");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().event, "write.fail");
  EXPECT_EQ(lines.back().fields.at(0).second, "RK-ELEVATION-DENIED");
  write_script(work_ / "bin" / "pkexec", "exec \"$@\"");  // and accepted the next time
  expect_failed_then_recovers(failed, "RK-ELEVATION-DENIED");
#endif
}

#ifndef _WIN32
// The write as an ordinary user starts it, through the real pkexec and polkit. RealPkexec (root)
// sets the stage and runs these cases as its throw-away user; VARNEL_E2E_REAL_PKEXEC names the
// folder holding the helper under the names the stage's rule knows: "allowed/", "refused/", and
// "asks/" (no rule: polkit would ask an administrator, and no agent is there to do it).
class PkexecAsUser : public CommandsE2E {
 protected:
  void SetUp() override {
    const auto dir = os::env_text("VARNEL_E2E_REAL_PKEXEC");
    if (!dir) GTEST_SKIP() << "run by RealPkexec as its throw-away user";
    staged_ = fs::path(*dir);
    name_ = fs::path(helper_program()).filename();
    CommandsE2E::SetUp();
    helper_ = (staged_ / "allowed" / name_).string();  // where every write recovers
  }
  void TearDown() override {
    if (!staged_.empty()) CommandsE2E::TearDown();
  }
  void use_helper(const std::string& folder) {
    testing::set_env("VARNEL_HELPER", (staged_ / folder / name_).string());
  }
  fs::path staged_, name_;
};

// The helper runs as root, with the process id the application started; the write completes.
TEST_F(PkexecAsUser, AllowedWriteRunsTheHelperAsRoot) {
  ASSERT_NE(::geteuid(), 0u);
  offer_image(pattern(6 * kMiB + 5));
  choose_and_download();
  use_helper("allowed");
  std::string uid_line;
  app_.on_event = [&](const Event& e) {
    if (e.name != "write-progress" || !uid_line.empty()) return;
    auto pid = e2e::find_started_helper();
    if (!pid) return;
    const std::string status = os::read_file("/proc/" + std::to_string(*pid) + "/status").value_or("");
    for (const auto line : text::split_lines(status)) {
      if (line.starts_with("Uid:")) uid_line = line;
    }
  };
  auto w = write();
  ASSERT_TRUE(w) << w.error().debug();
  EXPECT_EQ(w->step, WizardStep::claim);
  EXPECT_EQ(uid_line, "Uid:\t0\t0\t0\t0");
  EXPECT_TRUE(os::read_file(target_).value_or("") == image_);
  EXPECT_FALSE(tickets_left());
}

TEST_F(PkexecAsUser, RefusedByPolicy) {
  offer_image(pattern(1 * kMiB));
  choose_and_download();
  use_helper("refused");
  LogMark mark;
  auto failed = write();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CoreError::detail("RK-ELEVATION-DENIED", "UAC prompt cancelled or denied"));
  EXPECT_EQ(mark.events("write"), (std::vector<std::string>{"write.begin", "write.fail"}));
  EXPECT_FALSE(fs::exists(target_));
  use_helper("allowed");
  expect_failed_then_recovers(failed, "RK-ELEVATION-DENIED");
}

// Nobody can ask for the password: said plainly, within seconds, and never on a terminal.
TEST_F(PkexecAsUser, NobodyCanAsk) {
  offer_image(pattern(1 * kMiB));
  choose_and_download();
  use_helper("asks");
  const auto start = std::chrono::steady_clock::now();
  auto failed = write();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "RK-HELPER-PROTOCOL") << failed.error().debug();
  const std::string detail = failed.error().params.at("detail");
  EXPECT_TRUE(detail.starts_with("no password prompt available: pkexec found no polkit authentication agent")) << detail;
  EXPECT_NE(detail.find("(Error creating textual authentication agent: "), std::string::npos) << detail;
  EXPECT_TRUE(detail.ends_with("or run Varnel as root")) << detail;
  EXPECT_LT(took, 10s);
  EXPECT_FALSE(fs::exists(target_));
  use_helper("allowed");
  expect_failed_then_recovers(failed, "RK-HELPER-PROTOCOL");
}

class RealPkexec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_ = e2e::PolkitStage::unavailable();
    if (!skip_.empty()) return;
    const std::string helper = os::env_text("VARNEL_HELPER").value_or("");
    auto stage = e2e::PolkitStage::make([&](uid_t uid, gid_t gid) -> std::expected<e2e::PolkitPrograms, std::string> {
      auto copies = e2e::ProgramsForUser::make(uid, gid, helper);
      if (!copies) return std::unexpected(copies.error());
      programs_ = std::make_unique<e2e::ProgramsForUser>(std::move(*copies));
      auto allowed = programs_->helper_in("allowed");
      auto refused = programs_->helper_in("refused");
      auto asks = programs_->helper_in("asks");
      if (!allowed || !refused || !asks) return std::unexpected("helper copies");
      return e2e::PolkitPrograms{programs_->folder(), *allowed, *refused};
    });
    if (!stage) {
      failed_ = stage.error();
      programs_.reset();
      return;
    }
    stage_ = std::move(*stage);
  }
  static void TearDownTestSuite() {
    stage_.reset();
    programs_.reset();
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << "the real pkexec: " << skip_;
    ASSERT_TRUE(stage_) << failed_;
  }

  // The PkexecAsUser cases `filter` names, as the stage's user in the stage's namespace; in a
  // session of its own without a terminal, or under `script`, which gives it a terminal as a
  // user's shell would.
  process::Captured run(const std::string& filter, int tests, bool with_terminal) {
    auto cmd = programs_->command(filter, {"VARNEL_E2E_REAL_PKEXEC=" + programs_->folder().string()});
    process::Command outer{"setsid", {"-w", cmd.program}};
    outer.args.insert(outer.args.end(), cmd.args.begin(), cmd.args.end());
    if (with_terminal) outer = {"script", {"-qec", e2e::shell_line(cmd), "/dev/null"}};
    auto child = process::run_captured(stage_->inside(outer));
    EXPECT_TRUE(child) << child.error().text();
    if (!child) return {};
    EXPECT_EQ(child->exit_code, 0) << child->out << child->err;
    EXPECT_NE(child->out.find("[  PASSED  ] " + std::to_string(tests) + " test"), std::string::npos) << child->out;
    return *child;
  }

  static inline std::string skip_, failed_;
  static inline std::unique_ptr<e2e::ProgramsForUser> programs_;
  static inline std::unique_ptr<e2e::PolkitStage> stage_;
};

TEST_F(RealPkexec, AllowedAndRefusedByPolicy) {
  run("PkexecAsUser.AllowedWriteRunsTheHelperAsRoot:PkexecAsUser.RefusedByPolicy", 2, false);
}

TEST_F(RealPkexec, NobodyCanAskWithoutAgentOrTerminal) { run("PkexecAsUser.NobodyCanAsk", 1, false); }

// From a terminal pkexec would ask there ("Password:"), unseen behind the window, until the
// connect limit ran out; the terminal shows nothing of polkit's.
TEST_F(RealPkexec, ATerminalNeverGetsThePrompt) {
  const auto out = run("PkexecAsUser.NobodyCanAsk", 1, true).out;
  EXPECT_EQ(out.find("Password"), std::string::npos) << out;
  EXPECT_EQ(out.find("AUTHENTICATING FOR"), std::string::npos) << out;
}
#endif

}  // namespace
}  // namespace varnel::app
