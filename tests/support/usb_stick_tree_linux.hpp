#pragma once
// The disk tree that shows a block device of this machine as one USB stick, "sdz", to the builds
// of the programs whose disk enumeration reads a fixture tree (VARNEL_FIXTURE_DISKS): its sysfs
// entry (vendor, model, removable, size, on a USB path), an empty udev database, this process's
// own mountinfo, and dev/sdz, a link to the device node.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace varnel::testing {

// Lays the tree out in `tree` (which must not exist yet) for the device `node` whose device
// number is `dev` ("major:minor"), `sectors` sectors of 512 bytes long.
inline void lay_out_usb_stick(const std::filesystem::path& tree, const std::string& node, const std::string& dev,
                              std::uint64_t sectors) {
  namespace fs = std::filesystem;
  const auto write = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  const std::string usb = "sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
  write(tree / usb / "vendor", "Kingfast\n");
  write(tree / usb / "model", "Pocket Drive\n");
  write(tree / usb / "block/sdz/dev", dev + "\n");
  write(tree / usb / "block/sdz/removable", "1\n");
  write(tree / usb / "block/sdz/size", std::to_string(sectors) + "\n");
  fs::create_directory_symlink("../../../6:0:0:0", tree / usb / "block/sdz/device");
  fs::create_directories(tree / "sys/block");
  fs::create_directory_symlink("../" + usb.substr(4) + "/block/sdz", tree / "sys/block/sdz");
  fs::create_directories(tree / "udev");
  fs::create_symlink("/proc/self/mountinfo", tree / "mountinfo");
  fs::create_directories(tree / "dev");
  fs::create_symlink(node, tree / "dev/sdz");
}

}  // namespace varnel::testing
