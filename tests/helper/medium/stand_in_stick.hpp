#pragma once
// The stand-in USB stick of the helper's medium tests, as root: a loop device over a file of the
// test's folder, seen as the USB disk "sdz" through a fixture sysfs and /dev (the road test's
// disk tree), with an ext2 file system on it; this process's own mountinfo is judged, in a mount
// namespace of its own. Skips with a line when it cannot be made.
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "enumerate/enumerator.hpp"
#include "process/process.hpp"
#include "support/private_mounts_linux.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_user_linux.hpp"
#include "support/usb_stick_tree_linux.hpp"

namespace varnel::testing {

namespace fs = std::filesystem;

inline bool run(const std::string& program, std::vector<std::string> args, std::string* out = nullptr) {
  auto r = process::run_captured({program, std::move(args)});
  if (!r || r->exit_code != 0) return false;
  if (out) *out = r->out;
  return true;
}

inline void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class StandInStick : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (loop device, mount namespace); skipped";
    if (!private_mount_namespace()) GTEST_SKIP() << "no private mount namespace can be made here; skipped";
    if (!user.made()) GTEST_SKIP() << "useradd could not make a throw-away user; skipped";
    ASSERT_FALSE(area.path().empty());
    ::chmod(area.path().c_str(), 0755);
    image_ = area.path() / "stick.img";
    const fs::path& image = image_;
    if (!run("truncate", {"-s", "16M", image.string()}) || !run("losetup", {"-f", "--show", image.string()}, &loop_)) {
      GTEST_SKIP() << "no loop device could be set up; skipped";
    }
    loop_ = trimmed(loop_);
    if (!run("mkfs.ext2", {"-q", "-F", loop_})) GTEST_SKIP() << "mkfs.ext2 failed; skipped";
    std::ifstream dev_in("/sys/block/" + fs::path(loop_).filename().string() + "/dev");
    std::string dev;
    std::getline(dev_in, dev);
    dev_ = dev;

    // The fixture: one USB disk "sdz", which is the loop device; the mounts are this process's own.
    fx_ = area.path() / "disks";
    const fs::path& fx = fx_;
    lay_out_usb_stick(fx, loop_, dev, 32768);
    ::setenv("VARNEL_FIXTURE_DISKS", fx.c_str(), 1);

    for (const Device& d : list_target_disks(area.path())) {
      if (d.os_path == (fx / "dev/sdz").string()) stick_ = d;
    }
    ASSERT_EQ(stick_.os_path, (fx / "dev/sdz").string()) << "the fixture shows no stick";
  }
  void TearDown() override {
    for (auto it = cleanup_.rbegin(); it != cleanup_.rend(); ++it) (*it)();
    ::unsetenv("VARNEL_FIXTURE_DISKS");
    for (const fs::path& p : mounted_) {
      while (::umount2(p.c_str(), MNT_DETACH) == 0) {
      }
    }
    if (!loop_.empty()) run("losetup", {"-d", loop_});
  }

  // The stick's file system mounted at `at` (a folder, reached without links: `at` may be
  // "/proc/self/fd/N/name"); its mount id.
  std::uint64_t mount_stick(const fs::path& at, const fs::path& shown) {
    if (::mount(loop_.c_str(), at.c_str(), "ext2", 0, nullptr) != 0) return 0;
    mounted_.push_back(shown);
    auto m = mount_at(shown.string());
    return m ? m->mount_id : 0;
  }

  // The stick's bytes as they are now.
  std::string stick_bytes() const {
    std::ifstream in(image_, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(fs::file_size(image_)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }

  static inline ThrowawayUser user;
  TempDir area{"varnel-medium"};
  fs::path image_;
  fs::path fx_;  // the fixture's disk tree
  std::string loop_;
  std::string dev_;  // the stick's device number
  std::vector<std::function<void()>> cleanup_;  // run first at the end, last added first
  Device stick_;
  std::vector<fs::path> mounted_;
};

}  // namespace varnel::testing
