/*
 * Runs the whole disk listing against a scripted machine, so no real device is touched.
 * FakeQueries answers from maps filled by scripted_machine() and records the calls made on
 * devices; the tests then compare both the resulting Device records and the recorded opens,
 * queries and closes. Smaller tests cover the parts the listing rests on: volume to disk numbers,
 * drive letters, the drive part of a path, fingerprints and the JSON form.
 */
#include "enumerate/list_target_disks.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/enumerate/bytes.hpp"
#include "enumerate/build_device.hpp"
#include "enumerate/fingerprint.hpp"
#include "enumerate/replies.hpp"
#include "json/read.hpp"

namespace varnel {
namespace {

using testing::Bytes;
using testing::put_u64;

// A scripted machine: objects that open, their replies per control code, drive letters and
// their volume facts. Every call is recorded.
class FakeQueries final : public DiskQueries {
 public:
  struct Object {
    std::map<std::uint32_t, std::optional<Bytes>> replies;  // missing code: the call fails
  };
  // Left empty, it plays a machine whose Windows directory can't be found.
  std::optional<std::u16string> windows_dir;
  std::uint32_t drives = 0;
  std::map<std::string, Object> objects;  // by path
  std::map<std::string, std::uint32_t> types;
  std::map<std::string, VolumeNames> volumes;
  std::map<std::string, FreeSpace> space;

  // Keeps the order of calls as text; the tests search it for exact strings, so changing the
  // wording in open_for_query or control breaks them.
  std::vector<std::string> calls;
  int open_now = 0, most_open = 0, closes = 0;

  class Handle final : public QueryHandle {
   public:
    // Holds a reference to the fake, which must therefore outlive its handles.
    Handle(FakeQueries& q, std::string path) : q_(q), path_(std::move(path)) {}
    ~Handle() override {
      --q_.open_now;
      ++q_.closes;
      q_.calls.push_back("close " + path_);
    }
    std::optional<Bytes> control(std::uint32_t code, std::span<const std::uint8_t> input,
                                 std::size_t output_size) override {
      q_.calls.push_back("control " + path_ + " " + std::to_string(code) + " in=" + std::to_string(input.size()) +
                         " out=" + std::to_string(output_size));
      // The path is known to be in the map, since open_for_query makes handles only for scripted
      // objects.
      const Object& o = q_.objects.at(path_);
      auto it = o.replies.find(code);
      // A code without an entry and an entry holding nullopt fail alike.
      if (it == o.replies.end() || !it->second) return std::nullopt;
      Bytes b = *it->second;
      // Like a real call, the reply never exceeds the caller's buffer.
      if (b.size() > output_size) b.resize(output_size);
      return b;
    }

   private:
    FakeQueries& q_;
    std::string path_;
  };

  std::optional<std::u16string> windows_directory() override { return windows_dir; }
  std::uint32_t logical_drives() override { return drives; }
  std::unique_ptr<QueryHandle> open_for_query(std::string_view path) override {
    calls.push_back("open " + std::string(path));
    // Recorded above but not counted as open, so a failed open needs no close.
    if (!objects.count(std::string(path))) return nullptr;
    // open_now falls again in the handle's destructor, so most_open is the highest number held at
    // the same time.
    most_open = std::max(most_open, ++open_now);
    return std::make_unique<Handle>(*this, std::string(path));
  }
  std::uint32_t drive_type(std::string_view root) override {
    auto it = types.find(std::string(root));
    return it == types.end() ? 1 : it->second;
  }
  std::optional<VolumeNames> volume_information(std::string_view root) override {
    auto it = volumes.find(std::string(root));
    if (it == volumes.end()) return std::nullopt;
    return it->second;
  }
  std::optional<FreeSpace> disk_free_space(std::string_view root) override {
    auto it = space.find(std::string(root));
    if (it == space.end()) return std::nullopt;
    return it->second;
  }

  void volume(char letter, std::vector<std::uint32_t> disks) {
    // Bit 0 stands for A:, so 'D' sets bit 3.
    drives |= 1u << (letter - 'A');
    // Volumes are opened as "\\.\D:", without a trailing backslash, while facts() below keys its
    // maps by the root "D:\".
    objects["\\\\.\\" + std::string(1, letter) + ":"].replies[ioctl::volume_get_volume_disk_extents] =
        testing::extents_bytes(disks);
  }
  void facts(char letter, std::uint32_t type, const std::u16string& label, const std::u16string& fs,
             std::optional<FreeSpace> free) {
    std::string root = std::string(1, letter) + ":\\";
    types[root] = type;
    // The names are full 261-character buffers with NULs behind the text, so the reader has to
    // stop at the first NUL: "STICK" must not come out 261 characters long.
    VolumeNames n{std::u16string(261, u'\0'), std::u16string(261, u'\0')};
    n.label.replace(0, label.size(), label);
    n.fs_name.replace(0, fs.size(), fs);
    volumes[root] = n;
    // Without an entry the free space query for this root fails.
    if (free) space[root] = *free;
  }
  Object& disk(std::uint32_t n, std::optional<Bytes> descriptor) {
    // The returned reference stays good while more disks are added, because inserting into a
    // std::map doesn't move its elements; scripted_machine() relies on this.
    Object& o = objects[physical_drive_path(n)];
    o.replies[ioctl::storage_query_property] = std::move(descriptor);
    return o;
  }
};

Bytes length_reply(std::uint64_t v) {
  Bytes b(8, 0);
  put_u64(b, 0, v);
  return b;
}
Bytes geometry_reply(std::uint64_t size) {
  Bytes b(40, 0);
  // In DISK_GEOMETRY_EX the disk size follows the 24-byte geometry.
  put_u64(b, 24, size);
  return b;
}
Bytes efi_layout(std::size_t guid_at) {
  Bytes b(8192, 0);
  testing::put_u32(b, 0, 1);
  testing::put_u32(b, 4, 4);
  testing::put_bytes(b, guid_at, testing::kEfiGuid);
  return b;
}

// The machine of the main scenario (see the comments at each disk).
FakeQueries scripted_machine() {
  FakeQueries q;
  q.windows_dir = u"C:\\Windows";
  // Disk 0: the internal NVMe disk holding C:, MBR layout.
  auto& d0 = q.disk(0, testing::descriptor_bytes({false, 17, nullptr, "Samsung SSD 980", "S64"}));
  d0.replies[ioctl::disk_get_length_info] = length_reply(500107862016ull);
  // This layout doesn't mark a system disk. Disk 0 gets is_system because C: lies on it, as the
  // test without a Windows directory shows.
  Bytes mbr(8192, 0);
  d0.replies[ioctl::disk_get_drive_layout_ex] = mbr;
  // Disk 1: a USB stick holding the app data; its length query answers 0.
  auto& d1 = q.disk(1, testing::descriptor_bytes({true, 7, "SanDisk", "Ultra", "4C53"}));
  d1.replies[ioctl::disk_get_length_info] = length_reply(0);
  // Disk 2 does not open. Disk 3 answers a 35-byte descriptor.
  q.disk(3, Bytes(35, 0));
  // Disk 4: SD card; length query fails, geometry says 0.
  auto& d4 = q.disk(4, testing::descriptor_bytes({true, 12, "Generic", "SD", "   "}));
  d4.replies[ioctl::disk_get_drive_geometry_ex] = geometry_reply(0);
  // Disk 5: removable SATA; no capacity at all; layout passes the test at byte 88.
  auto& d5 = q.disk(5, testing::descriptor_bytes({true, 11, nullptr, nullptr, nullptr}));
  // Four bytes are too few for a 64-bit length, so the reply counts as no answer.
  d5.replies[ioctl::disk_get_length_info] = Bytes(4, 0);
  d5.replies[ioctl::disk_get_drive_layout_ex] = efi_layout(88);
  // Disk 6: USB; capacity from the geometry; a real EFI System Partition (type at byte 80).
  auto& d6 = q.disk(6, testing::descriptor_bytes({true, 7, nullptr, "Flash", nullptr}));
  d6.replies[ioctl::disk_get_drive_geometry_ex] = geometry_reply(31914983424ull);
  d6.replies[ioctl::disk_get_drive_layout_ex] = efi_layout(80);
  // Disk 7: the descriptor query fails. Disk 64 is never looked at.
  q.disk(7, std::nullopt);
  // Complete enough to be listed, so it would show up if the scan went past disk 63.
  q.disk(64, testing::descriptor_bytes({true, 7, "X", "Y", nullptr}));

  // The letters are scripted in the order they are visited, and this matters: the first usable
  // volume on a disk gives it its fingerprint.
  q.volume('C', {0});
  q.facts('C', 3, u"", u"NTFS", FreeSpace{1000, 400});
  q.volume('D', {1});
  q.facts('D', 2, u"STICK", u"FAT32", FreeSpace{4000, 1000});
  q.volume('E', {1});  // a later letter on disk 1 changes nothing
  q.facts('E', 3, u"OTHER", u"exFAT", FreeSpace{10, 1});
  q.volume('F', {4});  // a CD-ROM: skipped
  q.facts('F', 5, u"CD", u"CDFS", FreeSpace{10, 1});
  q.volume('G', {5, 6});  // spans two disks; empty names; free above total
  q.facts('G', 2, u"", u"", FreeSpace{100, 200});
  q.volume('H', {4});  // volume information fails
  // Only the type is set, without facts(), so the volume information query finds nothing.
  q.types["H:\\"] = 2;
  q.volume('I', {4});  // free space fails
  q.facts('I', 2, u"L", u"FAT", std::nullopt);
  q.volume('J', {6});
  q.facts('J', 2, u"LATE", u"FAT32", FreeSpace{1, 0});
  return q;
}

TEST(ListTargetDisks, ScriptedMachine) {
  FakeQueries q = scripted_machine();
  std::vector<Device> got = list_target_disks(q, "D:\\varnel");

  std::vector<std::string> ids;
  for (const Device& d : got) ids.push_back(d.position_id);
  // Disks 2, 3 and 7 are left out without ending the scan: one doesn't open, one has a descriptor
  // that is too short and one fails the descriptor query. Positions in the list therefore differ
  // from disk numbers from here on: got[2] is disk 4.
  EXPECT_EQ(ids, (std::vector<std::string>{"PhysicalDrive0", "PhysicalDrive1", "PhysicalDrive4", "PhysicalDrive5",
                                           "PhysicalDrive6"}));
  ASSERT_EQ(got.size(), 5u);

  const Device& d0 = got[0];
  EXPECT_EQ(d0.os_path, "\\\\.\\PhysicalDrive0");
  EXPECT_EQ(d0.model, "Samsung SSD 980");
  EXPECT_EQ(d0.bus, MediaBus::internal);
  EXPECT_TRUE(d0.is_system);
  EXPECT_FALSE(d0.hosts_app_data);
  EXPECT_EQ(d0.capacity_bytes, 500107862016ull);
  // Used bytes are total minus free, 1000 - 400, and an empty label becomes nullopt.
  EXPECT_EQ(d0.fingerprint, (VolumeFingerprint{"NTFS", std::nullopt, 600}));

  const Device& d1 = got[1];
  // A length reply of 0 stands as a capacity of 0, whereas on disk 4 a geometry of 0 gives no
  // capacity.
  EXPECT_EQ(d1.capacity_bytes, 0u);
  EXPECT_TRUE(d1.hosts_app_data);
  EXPECT_FALSE(d1.is_system);
  // From D:, 4000 - 1000; E: comes later and is ignored.
  EXPECT_EQ(d1.fingerprint, (VolumeFingerprint{"FAT32", "STICK", 3000}));

  const Device& d4 = got[2];
  EXPECT_EQ(d4.bus, MediaBus::sd_reader);
  EXPECT_EQ(d4.serial, std::nullopt);
  EXPECT_EQ(d4.capacity_bytes, std::nullopt);
  // None of its three volumes is usable: F: has a skipped drive type, H: lacks volume information
  // and I: lacks free space.
  EXPECT_EQ(d4.fingerprint, std::nullopt);

  const Device& d5 = got[3];
  EXPECT_EQ(d5.model, "Unknown Media");
  EXPECT_EQ(d5.bus, MediaBus::unknown);
  EXPECT_EQ(d5.capacity_bytes, std::nullopt);
  EXPECT_TRUE(d5.is_system);  // the layout test, for its own record
  // G: has more free than total bytes (200 against 100), so used stops at 0 instead of wrapping
  // around. Its empty file system name is replaced by a fixed text.
  EXPECT_EQ(d5.fingerprint, (VolumeFingerprint{"未识别", std::nullopt, 0}));

  const Device& d6 = got[4];
  EXPECT_EQ(d6.model, "Flash");
  EXPECT_EQ(d6.capacity_bytes, 31914983424ull);
  EXPECT_FALSE(d6.is_system);  // a documented EFI System Partition does not match
  // G: spans disks 5 and 6 and gives both the same fingerprint; J: on disk 6 comes too late.
  EXPECT_EQ(d6.fingerprint, d5.fingerprint);
  for (const Device& d : got) EXPECT_TRUE(d.whole);
}

TEST(ListTargetDisks, QueriesUseTheFixedCodesSizesAndCloseEveryHandle) {
  FakeQueries q = scripted_machine();
  list_target_disks(q, "D:\\varnel");
  EXPECT_EQ(q.most_open, 1);  // every handle closed before the next open
  int opens = 0;
  // Opens that failed are recorded as well, so only paths that exist in the script are counted;
  // substr(5) drops "open ".
  for (const auto& c : q.calls) opens += c.starts_with("open ") && q.objects.count(c.substr(5));
  EXPECT_EQ(q.closes, opens);
  auto has = [&](const std::string& c) { return std::find(q.calls.begin(), q.calls.end(), c) != q.calls.end(); };
  // The codes are written as numbers and not through the ioctl names, so a changed constant fails
  // here. The buffer sizes are part of the check too.
  EXPECT_TRUE(has("control \\\\.\\PhysicalDrive0 " + std::to_string(0x2D1400) + " in=12 out=1024"));
  EXPECT_TRUE(has("control \\\\.\\PhysicalDrive0 " + std::to_string(0x7405C) + " in=0 out=8"));
  EXPECT_TRUE(has("control \\\\.\\PhysicalDrive0 " + std::to_string(0x70050) + " in=0 out=8192"));
  // Disk 4 has no length reply, which is what leads to the geometry query.
  EXPECT_TRUE(has("control \\\\.\\PhysicalDrive4 " + std::to_string(0x700A0) + " in=0 out=256"));
  EXPECT_TRUE(has("control \\\\.\\C: " + std::to_string(0x560000) + " in=0 out=1024"));
  // The geometry is asked only when the length gave nothing; disks from 64 on are never opened.
  EXPECT_FALSE(has("control \\\\.\\PhysicalDrive0 " + std::to_string(0x700A0) + " in=0 out=256"));
  EXPECT_TRUE(has("open \\\\.\\PhysicalDrive63"));
  EXPECT_FALSE(has("open \\\\.\\PhysicalDrive64"));
  // A disk whose descriptor fails gets no further query.
  EXPECT_FALSE(has("control \\\\.\\PhysicalDrive7 " + std::to_string(0x7405C) + " in=0 out=8"));
}

TEST(ListTargetDisks, NoWindowsDirectoryAndNetworkAppData) {
  FakeQueries q = scripted_machine();
  q.windows_dir.reset();
  std::vector<Device> got = list_target_disks(q, "\\\\server\\share\\varnel");
  for (const Device& d : got) {
    EXPECT_FALSE(d.hosts_app_data) << d.position_id;
    // Disk 0 loses its flag along with the Windows directory, while disk 5 keeps it, since that
    // comes from its own layout.
    EXPECT_EQ(d.is_system, d.position_id == "PhysicalDrive5") << d.position_id;
  }
  // The two backslashes are trimmed away, leaving "\\.\" to open.
  EXPECT_NE(std::find(q.calls.begin(), q.calls.end(), "open \\\\.\\"), q.calls.end());
}

TEST(ListTargetDisks, NothingOpensGivesAnEmptyList) {
  FakeQueries q;
  q.windows_dir = u"C:\\Windows";
  EXPECT_TRUE(list_target_disks(q, "C:\\x").empty());
}

TEST(VolumeDiskNumbers, TrailingBackslashesAndLetters) {
  FakeQueries q = scripted_machine();
  // Both trailing backslashes are removed before opening, and the disks keep the order of the
  // extents.
  EXPECT_EQ(volume_disk_numbers(q, "G:\\\\"), (std::vector<std::uint32_t>{5, 6}));
  // A volume that doesn't open gives an empty list, not an error.
  EXPECT_EQ(volume_disk_numbers(q, "Q:"), std::vector<std::uint32_t>{});
  EXPECT_EQ(list_drive_letters(q),
            (std::vector<std::string>{"C:", "D:", "E:", "F:", "G:", "H:", "I:", "J:"}));
  q.drives = (1u << 25) | (1u << 26) | (1u << 31);  // bits above Z are ignored
  EXPECT_EQ(list_drive_letters(q), std::vector<std::string>{"Z:"});
}

TEST(DriveRule, TwoLeadingBytesUnlessTheThirdContinuesACharacter) {
  struct Case {
    std::string text;
    std::optional<std::string> drive;
  };
  // In "a\xC3\xA9" the third byte continues a character, so cutting after two bytes would split it
  // and nothing is returned. In "ab\xC3\xA9" the third byte starts one, so "ab" is fine. The rule
  // doesn't ask for a letter and a colon: a network path gives its two backslashes.
  const Case cases[] = {
      {"C:\\Users\\me", "C:"}, {"C:", "C:"}, {"C", std::nullopt}, {"", std::nullopt},
      {"\\\\server\\share", "\\\\"}, {"\xC3\xA9x", "\xC3\xA9"}, {"a\xC3\xA9", std::nullopt},
      {"\xE5\xAD\x97", std::nullopt}, {"ab\xC3\xA9", "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(drive_text(c.text), c.drive) << c.text;
}

TEST(Fingerprint, EarliestWinsAndUsedNeverNegative) {
  FingerprintMap map;
  merge_fingerprint(map, {1, 2}, make_fingerprint("FAT32", "A", 10, 4));
  // Disk 2 already has an entry and keeps it; disk 3 is named twice but gets one. Used would be 10
  // - 40 and is held at 0.
  merge_fingerprint(map, {2, 3, 3}, make_fingerprint("", "", 10, 40));
  EXPECT_EQ(map.at(1), (VolumeFingerprint{"FAT32", "A", 6}));
  EXPECT_EQ(map.at(2), map.at(1));
  EXPECT_EQ(map.at(3), (VolumeFingerprint{"未识别", std::nullopt, 0}));
}

TEST(DeviceJson, TenKeysWithoutOsPath) {
  FakeQueries q = scripted_machine();
  std::vector<Device> got = list_target_disks(q, "D:\\varnel");
  EXPECT_EQ(device_to_json(got[1]),
            "{\"position_id\":\"PhysicalDrive1\",\"model\":\"SanDisk Ultra\",\"serial\":\"4C53\","
            "\"capacity_bytes\":0,\"bus\":\"usb\",\"removable\":true,\"is_system\":false,\"whole\":true,"
            "\"hosts_app_data\":true,\"fingerprint\":{\"fs_kind\":\"FAT32\",\"volume_label\":\"STICK\","
            "\"used_bytes\":3000}}");
  // Absent values are written as null and their keys stay, so both objects have the same ten keys.
  EXPECT_EQ(device_to_json(got[2]),
            "{\"position_id\":\"PhysicalDrive4\",\"model\":\"Generic SD\",\"serial\":null,"
            "\"capacity_bytes\":null,\"bus\":\"sd_reader\",\"removable\":true,\"is_system\":false,\"whole\":true,"
            "\"hosts_app_data\":false,\"fingerprint\":null}");
}

}  // namespace
}  // namespace varnel
