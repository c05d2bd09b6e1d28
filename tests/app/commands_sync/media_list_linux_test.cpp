// media_list and wizard_select_media over the Linux enumeration: a fixture machine built in a
// temporary folder (sysfs tree, udev database, mountinfo), and once over this machine.
#include <gtest/gtest.h>

#include <fstream>

#include "app/commands_sync/command_harness.hpp"
#include "app/commands_sync/scoped_env.hpp"
#include "commands/wizard_commands.hpp"
#include "enumerate/linux/sysfs_disks.hpp"
#include "json/read.hpp"
#include "support/temp_dir.hpp"

namespace varnel::testing {
namespace {

namespace fs = std::filesystem;

// Puts the free function list_target_disks behind the DiskEnumerator interface. It keeps no
// result, so each enumerate() reads the tree under roots_ again.
class SysfsEnumerator final : public DiskEnumerator {
 public:
  SysfsEnumerator(fs::path app_data, linux_disks::SystemRoots roots)
      : app_data_(std::move(app_data)), roots_(std::move(roots)) {}
  Result<std::vector<Device>> enumerate() override { return linux_disks::list_target_disks(app_data_, roots_); }

 private:
  fs::path app_data_;
  linux_disks::SystemRoots roots_;
};

// Two disks: the NVMe system disk holding / and the working directory, and a USB stick.
class FixtureMachineMedia : public ::testing::Test {
 protected:
  FixtureMachineMedia() {
    const fs::path r = root.path();
    roots = {r / "sys", r / "mountinfo", r / "udev"};
    // sys/block must exist before block() runs, because block() puts a symlink there and creating
    // a symlink does not create its parent.
    fs::create_directories(r / "sys/block");
    fs::create_directories(r / "udev");
    block("nvme0n1", "pci0000:00/0000:00:1d.0/0000:03:00.0/nvme/nvme0/nvme0n1", "259:0", 1953525168, false,
          {{"model", "Fixture NVMe"}, {"serial", "NV1"}});
    // Must follow the block() call for the same disk: part() takes the folder from dirs. An
    // unknown name would yield an empty prefix and a path starting with "/", which replaces the
    // temporary root when joined to it.
    part("nvme0n1", "nvme0n1p1", 1, "259:1");
    block("sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "8:16", 31250000,
          true, {{"vendor", "Generic "}, {"model", "Flash Disk"}});
    // The stick has no serial attribute in its sysfs folder, so its serial can come only from this
    // record, whose file name carries the device number 8:16 given to block() above.
    write("udev/b8:16", "E:ID_SERIAL_SHORT=STICK-7\n");
    fs::create_directories(cache.path());
    // 259:1 is the partition nvme0n1p1, which leads to the disk nvme0n1. It is the only mount in
    // the table, so the cache folder also falls under / and counts as lying on that disk.
    write("mountinfo", "27 1 259:1 / / rw - ext4 /dev/nvme0n1p1 rw\n");
    // The lambda holds its own copy of roots, so every enumerator it makes reads the fixture tree
    // and not the machine's own.
    h.context.disks = [roots = roots](const fs::path& app_data) -> std::unique_ptr<DiskEnumerator> {
      return std::make_unique<SysfsEnumerator>(app_data, roots);
    };
  }
  void write(const std::string& rel, const std::string& content) {
    fs::path p = root.path() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void block(const std::string& name, const std::string& device_path, const std::string& dev, std::uint64_t sectors,
             bool removable, const std::vector<std::pair<std::string, std::string>>& attrs) {
    std::string dir = "sys/devices/" + device_path;
    write(dir + "/dev", dev + "\n");
    write(dir + "/size", std::to_string(sectors) + "\n");
    write(dir + "/removable", removable ? "1\n" : "0\n");
    for (const auto& [k, v] : attrs) write(dir + "/device/" + k, v + "\n");
    // The relative target is resolved from sys/block, so "../devices/..." leads to sys/devices
    // inside the fixture.
    fs::create_directory_symlink("../devices/" + device_path, root.path() / "sys/block" / name);
    dirs[name] = dir;
  }
  void part(const std::string& disk, const std::string& name, int number, const std::string& dev) {
    write(dirs[disk] + "/" + name + "/partition", std::to_string(number) + "\n");
    write(dirs[disk] + "/" + name + "/dev", dev + "\n");
  }

  TempDir root{"varnel-media-machine"};
  TempDir cache{"varnel-media-cache"};
  ScopedEnv cache_env{"VARNEL_CACHE", cache.path().string()};
  linux_disks::SystemRoots roots;
  std::map<std::string, std::string> dirs;
  CommandHarness h;
};

TEST_F(FixtureMachineMedia, ListsTheStickAndRefusesTheSystemDisk) {
  // The stick has 31250000 sectors of 512 bytes, which is 16 GB and above this 8 GB minimum, so
  // size does not stand in its way.
  h.state.catalog = Catalog{1, "g", {Model{"pi", "model.pi", "", "", 8'000'000'000, {}}}};
  auto v = json::parse(h.call("media_list"));
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->items.size(), 2u);
  const json::Value& nvme = v->items[0];
  EXPECT_EQ(nvme.find("device")->find("position_id")->str, "PhysicalDrive0");
  EXPECT_FALSE(nvme.find("listed")->boolean);
  const json::Value& stick = v->items[1];
  EXPECT_EQ(stick.find("device")->find("position_id")->str, "PhysicalDrive1");
  EXPECT_EQ(stick.find("device")->find("serial")->str, "STICK-7");
  EXPECT_TRUE(stick.find("listed")->boolean);
  EXPECT_TRUE(stick.find("selectable")->boolean);

  // A model has to be chosen before a medium, otherwise the stick would be refused as well.
  h.call("wizard_select_model", {std::string("pi")});
  EXPECT_EQ(h.call("wizard_select_media", {std::string("PhysicalDrive0")}),
            error_json("RK-WIZARD-STATE", "media not selectable"));
  h.call("wizard_select_media", {std::string("PhysicalDrive1")});
  EXPECT_EQ(h.state.wizard->wizard.media_position_id, "PhysicalDrive1");
  // The model joins vendor and model with a single space although the vendor file ends in one:
  // "Generic " and "Flash Disk" give "Generic Flash Disk". The capacity is in bytes, 31250000 *
  // 512 = 16000000000.
  EXPECT_EQ(h.state.wizard->chosen_medium,
            (app::ChosenMedium{"PhysicalDrive1", "Generic Flash Disk", "STICK-7", 31250000ull * 512, MediaBus::usb}));
}

}  // namespace
}  // namespace varnel::testing
