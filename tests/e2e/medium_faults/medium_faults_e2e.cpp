// A medium that fails in the middle of a write, through the application's own write command
// (write_execute: the write task, the real helper program started directly as root, the real
// pipe) onto a USB stick that is a loop device over a file of a FUSE program that fails on
// purpose (faulty_medium_linux.c). The user must read the medium's fault as the helper named it,
// never the broken pipe the helper leaves behind, and the application's log must say the same
// as the helper's.
//
// The stick: the helper build of tests/app/road reads its disks from a fixture tree, which here
// shows one removable USB disk "sdz" whose device node is the loop device; this program reads
// the same tree (it links the same fixture enumeration), so the medium list, the ticket and the
// helper's own re-check all see that stick.
//
// Needs root (mount namespace, FUSE mount, loop device) and the FUSE program; skips with a line
// otherwise. Each case runs twice: where the helper's answer meets the application's next send
// differs from run to run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/commands_async/async_fixture.hpp"
#include "support/usb_stick_tree_linux.hpp"
#include "commands/write_command.hpp"
#include "digest/sha256.hpp"
#include "e2e/commands/helper_processes.hpp"
#include "enumerate/enumerator.hpp"
#include "os/env.hpp"
#include "os/file.hpp"
#include "process/process.hpp"
#include "support/log_capture.hpp"
#include "support/private_mounts_linux.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace varnel::app {
namespace {

namespace fs = std::filesystem;
namespace vt = ::varnel::testing;
namespace at = ::varnel::app::testing;
using namespace std::chrono_literals;
constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kMediumBytes = 16 * kMiB;
const std::string kModel = "faulty-medium-board";

bool run(const std::string& program, std::vector<std::string> args, std::string* out = nullptr) {
  auto r = process::run_captured({program, std::move(args)});
  if (!r || r->exit_code != 0) return false;
  if (out) *out = r->out;
  return true;
}

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A disk image: an MBR whose first partition (FAT16, from sector 2048) is an 8 MiB volume made
// by mkfs.fat, so that first-boot files can be injected; the rest of the bytes vary.
std::optional<std::string> partitioned_image(const fs::path& scratch) {
  const fs::path vfat = scratch / "boot.vfat";
  if (!run("mkfs.fat", {"-F", "16", "-s", "1", "-n", "BOOT", "-C", vfat.string(), "8192"})) return std::nullopt;
  auto volume = os::read_file(vfat);
  fs::remove(vfat);
  if (!volume) return std::nullopt;
  std::string img(kMiB, '\0');
  for (std::size_t i = 512; i < img.size(); ++i) img[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  auto put32 = [&img](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) img[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  img[446 + 4] = static_cast<char>(0x0E);
  put32(446 + 8, 2048);
  put32(446 + 12, static_cast<std::uint32_t>(volume->size() / 512));
  img[510] = static_cast<char>(0x55);
  img[511] = static_cast<char>(0xAA);
  return img + *volume;
}

// One stick over the FUSE program, with its fault; everything undone on destruction.
class FaultyStick {
 public:
  FaultyStick(const fs::path& area, const std::string& faults) : area_(area) {
    const fs::path backing = area / "backing.img";
    { std::ofstream(backing, std::ios::binary | std::ios::trunc).flush(); }
    fs::resize_file(backing, kMediumBytes);
    mount_point_ = area / "fuse";
    fs::create_directories(mount_point_);
    const std::string program = os::env_text("VARNEL_FAULTY_MEDIUM").value_or("");
    const std::string options = "backing=" + backing.string() + (faults.empty() ? "" : "," + faults);
    daemon_ = ::fork();
    if (daemon_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test program that dies
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::execl(program.c_str(), program.c_str(), "-o", options.c_str(), mount_point_.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 2000 && daemon_ > 0; ++i) {
      if (auto m = vt::mount_at(mount_point_.string()); m && m->fs_type.starts_with("fuse")) {
        mounted_ = true;
        break;
      }
      if (::waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
        daemon_ = -1;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (!mounted_) return;
    if (!run("losetup", {"-f", "--show", (mount_point_ / "medium").string()}, &loop_)) return;
    loop_ = trimmed(loop_);
    std::ifstream dev_in("/sys/block/" + fs::path(loop_).filename().string() + "/dev");
    std::getline(dev_in, dev_);
  }
  FaultyStick(const FaultyStick&) = delete;
  FaultyStick& operator=(const FaultyStick&) = delete;
  ~FaultyStick() {
    if (!loop_.empty()) run("losetup", {"-d", loop_});
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      for (int i = 0; i < 200 && ::waitpid(daemon_, nullptr, WNOHANG) != daemon_; ++i)
        std::this_thread::sleep_for(10ms);
      ::kill(daemon_, SIGKILL);
      ::waitpid(daemon_, nullptr, 0);
    }
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  bool ready() const { return !dev_.empty(); }
  const std::string& loop() const { return loop_; }
  // major:minor of the loop device.
  const std::string& dev() const { return dev_; }

 private:
  fs::path area_, mount_point_;
  pid_t daemon_ = -1;
  bool mounted_ = false;
  std::string loop_, dev_;
};

class MediumFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    static vt::TempDir scratch("varnel-fat");
    image_ = new std::optional<std::string>(partitioned_image(scratch.path()));
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (FUSE mount, loop device, mount namespace); skipped";
    if (os::env_text("VARNEL_FAULTY_MEDIUM").value_or("").empty() || os::env_text("VARNEL_HELPER").value_or("").empty())
      GTEST_SKIP() << "VARNEL_FAULTY_MEDIUM or VARNEL_HELPER not set; skipped";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse; skipped";
    if (!vt::private_mount_namespace()) GTEST_SKIP() << "no private mount namespace can be made here; skipped";
    ASSERT_TRUE(image_ && *image_) << "mkfs.fat could not make the boot volume";
    ASSERT_FALSE(area_.path().empty());
    work_ = area_.path() / "work";
    fs::create_directories(work_);
    ::chmod(work_.c_str(), 0700);
    at::set_env("VARNEL_CACHE", work_.string());

    const std::string& image = **image_;
    const std::string zip = vt::build_zip({{"os.img", image}}).bytes;
    write_file(work_ / "os.zip", zip);
    ImageEntry e = at::zipped_os_entry(zip.size(), image.size());
    e.sha256 = sha256_hex(zip);
    e.uncompressed_sha256 = sha256_hex(image);
    state_.catalog = at::one_image_catalog(kModel, e);
    verified_ = VerifiedImage{kModel, e.file, e.uncompressed_sha256};
    tools_.wait.connect_round = 2000ms;
    tools_.wait.grace = 1000ms;
  }

  void TearDown() override {
    at::unset_env("VARNEL_CACHE");
    at::unset_env("VARNEL_FIXTURE_DISKS");
  }

  // The fixture tree: one USB stick "sdz" that is the loop device; the mounts are this
  // process's own.
  void show_as_usb_stick(const FaultyStick& stick) {
    const fs::path fx = area_.path() / "disks";
    fs::remove_all(fx);
    ::varnel::testing::lay_out_usb_stick(fx, stick.loop(), stick.dev(), kMediumBytes / 512);
    at::set_env("VARNEL_FIXTURE_DISKS", fx.string());
  }

  // The wizard as the interface leaves it before "write": model, the stick, a verified image,
  // and the first-boot preset when asked for.
  void select_stick(bool with_preset) {
    Device stick;
    for (const Device& d : list_target_disks(work_)) {
      if (d.os_path.ends_with("/dev/sdz")) stick = d;
    }
    ASSERT_FALSE(stick.position_id.empty()) << "the fixture shows no stick";
    at::select(state_, kModel, stick);
    std::lock_guard lock(state_.wizard->mutex);
    Wizard& w = state_.wizard->wizard;
    w.step = WizardStep::write;
    w.image_verified = true;
    w.verified_image = verified_;
    w.write_done = false;
    w.inject_preset.reset();
    if (with_preset) {
      InjectPreset preset;
      preset.network = NetworkPreset{"lab-wifi", "secret-psk", "CN"};
      w.inject_preset = preset;
    }
  }

  // One write onto a stick with these faults; the helper has ended when this returns.
  Result<Wizard> write_onto(const std::string& faults, bool with_preset = false) {
    FaultyStick stick(area_.path(), faults);
    if (!stick.ready()) {
      ADD_FAILURE() << "the FUSE medium or its loop device could not be set up";
      return fail(CoreError::make("TEST-SETUP"));
    }
    show_as_usb_stick(stick);
    select_stick(with_preset);
    auto w = write_execute(state_, app_, runtime_, false, tools_);
    for (int i = 0; i < 200 && e2e::find_started_helper(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(e2e::find_started_helper()) << "the helper did not end";
    return w;
  }

  // The helper's log lines of this write (its logs are then removed for the next one).
  std::vector<std::string> take_helper_log() {
    std::vector<std::string> lines;
    for (const auto& f : fs::directory_iterator(work_)) {
      const std::string name = f.path().filename().string();
      if (!name.starts_with("helper-") || !name.ends_with(".log")) continue;
      std::ifstream in(f.path());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      fs::remove(f.path());
    }
    return lines;
  }

  static inline std::optional<std::string>* image_ = nullptr;
  vt::TempDir area_{"varnel-faulty"};
  fs::path work_;
  AppState state_;
  at::RecordingApp app_;
  at::InlineRuntime runtime_;
  WriteTools tools_;
  VerifiedImage verified_;
};

// The medium fails under the helper while the application is still sending: the user reads the
// helper's RK-WRITE-IO with the medium's own words, and "write.fail" in the application's log
// says what the helper's log says.
TEST_F(MediumFaults, AWriteFailureOnTheMediumIsWhatTheUserReads) {
  struct Case {
    const char* what;
    std::string faults;
  } cases[] = {
      {"input/output error in the middle of the image", "eio_write_at=" + std::to_string(4 * kMiB)},
      {"the medium vanishes mid-write", "vanish_at=" + std::to_string(4 * kMiB)},
      {"no room past 5 MiB", "enospc_past=" + std::to_string(5 * kMiB)},
  };
  for (const auto& c : cases) {
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(round));
      vt::LogMark mark;
      auto w = write_onto(c.faults);
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().code, "RK-WRITE-IO") << w.error().debug();
      const std::string detail = w.error().params.count("detail") ? w.error().params.at("detail") : "";
      EXPECT_TRUE(detail.starts_with("write: ")) << w.error().debug();

      auto fails = mark.lines("write");
      ASSERT_FALSE(fails.empty());
      EXPECT_EQ(fails.back().event, "write.fail");
      EXPECT_EQ(fails.back().fields,
                (std::vector<std::pair<std::string, std::string>>{{"code", "RK-WRITE-IO"}, {"detail", detail}}));
      EXPECT_EQ(take_helper_log(), std::vector<std::string>{"varnel-helper: RK-WRITE-IO: " + detail + " (exit=3)"});
      const Wizard after = at::wizard_of(state_);
      EXPECT_FALSE(after.write_active);
      EXPECT_FALSE(after.write_done);
    }
  }
}

// Failures met while the application reads were always named right; they stay so: a read-back
// that differs from the image, a read-back the medium refuses, and first-boot files that cannot
// be written.
TEST_F(MediumFaults, ReadBackAndFirstBootFailuresKeepTheirCodes) {
  const std::size_t image_bytes = (*image_)->size();
  struct Case {
    const char* what;
    std::string faults;
    bool preset;
    std::string code;
    std::string detail_start;  // empty: no "detail"; the params below instead
    std::map<std::string, std::string, std::less<>> params;
  } cases[] = {
      {"a byte that reads back changed",
       "flip_read_at=" + std::to_string(3 * kMiB + 5),
       false,
       "RK-VERIFY-FAIL",
       "",
       {{"offset_bytes", "0"}, {"segment", "0"}}},
      {"reads fail past 6 MiB", "eio_read_at=" + std::to_string(6 * kMiB), false, "RK-VERIFY-FAIL", "readback: ", {}},
      {"writes fail once the image is written",
       "eio_write_after=" + std::to_string(image_bytes),
       true,
       "RK-INJECT-IO",
       "inject write: ",
       {}},
  };
  for (const auto& c : cases) {
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(round));
      vt::LogMark mark;
      auto w = write_onto(c.faults, c.preset);
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().code, c.code) << w.error().debug();
      auto helper_log = take_helper_log();
      if (c.detail_start.empty()) {
        EXPECT_EQ(w.error().params, c.params) << w.error().debug();
        continue;
      }
      const std::string detail = w.error().params.count("detail") ? w.error().params.at("detail") : "";
      EXPECT_TRUE(detail.starts_with(c.detail_start)) << w.error().debug();
      auto fails = mark.lines("write");
      ASSERT_FALSE(fails.empty());
      EXPECT_EQ(fails.back().fields,
                (std::vector<std::pair<std::string, std::string>>{{"code", c.code}, {"detail", detail}}));
      EXPECT_EQ(helper_log, std::vector<std::string>{"varnel-helper: " + c.code + ": " + detail + " (exit=3)"});
    }
  }
}

// The stick itself: without a fault the same road writes the image and ends in "claim", so the
// failures above are the medium's and nothing else's.
TEST_F(MediumFaults, WithoutAFaultTheWriteSucceeds) {
  auto w = write_onto("", true);
  ASSERT_TRUE(w) << w.error().debug();
  EXPECT_EQ(w->step, WizardStep::claim);
  EXPECT_EQ(take_helper_log(), std::vector<std::string>{});
}

}  // namespace
}  // namespace varnel::app
