// The real enumeration of the machine the tests run on (Wine for the Windows build).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <vector>

#include "enumerate/enumerator.hpp"
#include "json/read.hpp"
#include "os/file.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

TEST(MachineEnumeration, RunsAndWritesValidJson) {
  std::error_code ec;
  // A random number in the folder name keeps runs that share the temporary folder apart.
  fs::path dir = fs::temp_directory_path(ec) / ("varnel-enumerate-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir, ec);
  auto enumerator = new_disk_enumerator(dir);
  auto devices = enumerator->enumerate();
  ASSERT_TRUE(devices);

  std::string doc = "[";
  // The comma goes before every item but the first, so a machine with no listed disks gives "[]",
  // which still parses as an array of size 0.
  for (std::size_t i = 0; i < devices->size(); ++i) doc += (i ? "," : "") + device_to_json((*devices)[i]);
  doc += "]";
  fs::path out = dir / "devices.json";
  {
    auto f = os::File::open(out, os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(doc));
  }
  auto back = os::read_file(out);
  ASSERT_TRUE(back);
  auto parsed = json::parse(*back);
  ASSERT_TRUE(parsed) << parsed.error().text();
  ASSERT_TRUE(parsed->is_array());
  // This must stop the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(parsed->items.size(), devices->size());

  // The comparison below is of whole vectors, so it fails on a missing, extra or renamed key and
  // also on a changed order.
  const std::vector<std::string> keys = {"position_id", "model",  "serial",         "capacity_bytes", "bus",
                                         "removable",   "is_system", "whole", "hosts_app_data", "fingerprint"};
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < devices->size(); ++i) {
    const Device& d = (*devices)[i];
    std::vector<std::string> got;
    for (const auto& m : parsed->items[i].members) got.push_back(m.key);
    EXPECT_EQ(got, keys);
    // "PhysicalDrive" is 13 characters long, so substr(13) leaves the number: "PhysicalDrive12"
    // gives 12. Without this assertion a shorter name would make substr throw.
    ASSERT_TRUE(d.position_id.starts_with("PhysicalDrive"));
    std::uint64_t n = std::stoull(d.position_id.substr(13));
    EXPECT_LE(n, 63u);
    // Strictly greater means ascending order and no number twice, while gaps are allowed. The
    // first disk is exempt because last starts at 0, and PhysicalDrive0 would fail against it.
    if (i > 0) { EXPECT_GT(n, last); }
    last = n;
    EXPECT_TRUE(d.whole);
    EXPECT_FALSE(d.model.empty());
#ifdef _WIN32
    EXPECT_EQ(d.os_path, "\\\\.\\" + d.position_id);
#else
    EXPECT_TRUE(d.os_path.starts_with("/dev/")) << d.os_path;
    for (const char* virt : {"/dev/loop", "/dev/zram", "/dev/ram", "/dev/dm-"}) {
      EXPECT_FALSE(d.os_path.starts_with(virt)) << d.os_path;
    }
#endif
  }
  fs::remove_all(dir, ec);
}

TEST(MachineEnumeration, DriveLettersMapToListedDisksOnly) {
  std::error_code ec;
  std::set<std::string> listed;
  for (const Device& d : list_target_disks(fs::temp_directory_path(ec))) listed.insert(d.position_id);
  std::set<std::string> seen;
  for (const std::string& drive : list_drive_letters()) {
    // insert() reports false in second when the name is already in the set, which is how a
    // repeated drive shows.
    EXPECT_TRUE(seen.insert(drive).second) << drive << " is named twice";
    const std::vector<std::uint32_t> disks = volume_disk_numbers(drive);
#ifdef _WIN32
    ASSERT_EQ(drive.size(), 2u);
    EXPECT_EQ(drive[1], ':');
    (void)disks;  // a number may belong to a disk not listed (it failed its descriptor)
#else
    // Mount points play the drive letters, and every disk Linux numbers is listed: whatever a
    // mount point lies on is a listed disk.
    EXPECT_TRUE(drive.starts_with("/")) << drive;
    // A mount point that lies on no numbered disk gives an empty list and passes here without a
    // check.
    for (std::uint32_t n : disks) {
      EXPECT_TRUE(listed.contains("PhysicalDrive" + std::to_string(n))) << drive << " lies on disk " << n;
    }
#endif
  }
}

}  // namespace
}  // namespace varnel
