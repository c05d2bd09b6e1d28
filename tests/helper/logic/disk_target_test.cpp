#include "disk_target.hpp"

#include <gtest/gtest.h>

#include <map>

#include "fakes.hpp"

namespace varnel::helper {
namespace {

// Records every call in order; fails the calls it is told to.
class RecordingDisks : public DiskSystem {
 public:
  struct Disk : RawDisk {
    RecordingDisks& owner;
    std::uint32_t sector;
    testing::MemoryTarget mem;
    Disk(RecordingDisks& o, std::uint32_t s) : owner(o), sector(s) {}
    ~Disk() override { owner.log.push_back("close disk"); }
    os::IoResult<std::size_t> read(std::span<std::byte> b) override { return mem.read(b); }
    os::IoResult<std::size_t> write(std::span<const std::byte> d) override { return mem.write(d); }
    os::IoResult<std::uint64_t> seek(SeekOrigin o, std::int64_t off) override { return mem.seek(o, off); }
    os::IoResult<void> sync() override { return mem.sync(); }
    std::uint32_t bytes_per_sector() override { return sector; }
  };

  std::vector<std::string> volume_names() override { return names; }
  std::vector<std::uint32_t> volume_disk_numbers(std::string_view v) override { return extents[std::string(v)]; }
  std::expected<VolumeHandle, int> open_volume(std::string_view v) override {
    log.push_back("open " + std::string(v));
    if (fail.contains("open " + std::string(v))) return std::unexpected(fail["open " + std::string(v)]);
    handles.push_back(std::string(v));
    return static_cast<VolumeHandle>(handles.size() - 1);
  }
  std::expected<void, int> lock_volume(VolumeHandle h) override { return step("lock ", h); }
  std::expected<void, int> dismount_volume(VolumeHandle h) override { return step("dismount ", h); }
  void close_volume(VolumeHandle h) override { log.push_back("close " + handles[static_cast<std::size_t>(h)]); }
  std::expected<std::unique_ptr<RawDisk>, int> open_raw_disk(std::string_view path) override {
    log.push_back("open disk " + std::string(path));
    if (raw_error) return std::unexpected(raw_error);
    return std::make_unique<Disk>(*this, sector);
  }

  std::expected<void, int> step(const std::string& what, VolumeHandle h) {
    std::string entry = what + handles[static_cast<std::size_t>(h)];
    log.push_back(entry);
    if (fail.contains(entry)) return std::unexpected(fail[entry]);
    return {};
  }

  std::vector<std::string> names;
  std::map<std::string, std::vector<std::uint32_t>> extents;
  std::map<std::string, int> fail;
  int raw_error = 0;
  std::uint32_t sector = 512;
  std::vector<std::string> handles;
  std::vector<std::string> log;
};

Device disk(std::string position) {
  Device d;
  d.position_id = std::move(position);
  d.os_path = "\\\\.\\PhysicalDrive3";
  return d;
}

std::string win32(const std::string& step, int n) {
#ifdef _WIN32
  return step + ": win32 " + std::to_string(n);
#else
  return step + ": errno " + std::to_string(n);
#endif
}

TEST(DiskTarget, PositionParser) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"PhysicalDrive3", 3},          {"PhysicalDrive+3", 3},     {"PhysicalDrive003", 3},
      {"PhysicalDrive4294967295", 4294967295u},
      {"PhysicalDrive", std::nullopt}, {"PhysicalDrive+", std::nullopt}, {"PhysicalDrive-3", std::nullopt},
      {"physicaldrive3", std::nullopt}, {"PhysicalDrive4294967296", std::nullopt}, {"PhysicalDrive3 ", std::nullopt},
      {"PhysicalDrive++3", std::nullopt}, {"file:/tmp/x", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_disk_number(text), want) << text;

  RecordingDisks sys;
  auto r = open_disk_locked(disk("PhysicalDrive-3"), sys);
  EXPECT_EQ(r.error(), (HelperError{"RK-HELPER-MISMATCH", "bad position_id PhysicalDrive-3"}));
  EXPECT_TRUE(sys.log.empty());
}

TEST(DiskTarget, LocksTheDisksVolumesInOrderAndReleasesDiskFirst) {
  RecordingDisks sys;
  sys.names = {"D:", "E:", "F:", "G:"};
  sys.extents = {{"D:", {0}}, {"E:", {3}}, {"F:", {1, 3}}, {"G:", {}}};
  sys.sector = 4096;
  {
    auto r = open_disk_locked(disk("PhysicalDrive3"), sys);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->alignment, 4096u);
    EXPECT_EQ(sys.log, (std::vector<std::string>{"open E:", "lock E:", "dismount E:", "open F:", "lock F:",
                                                 "dismount F:", "open disk \\\\.\\PhysicalDrive3"}));
    sys.log.clear();
  }
  EXPECT_EQ(sys.log, (std::vector<std::string>{"close disk", "close E:", "close F:"}));
}

TEST(DiskTarget, NoVolumesAndUnknownSectorSize) {
  RecordingDisks sys;
  sys.sector = 0;
  auto r = open_disk_locked(disk("PhysicalDrive3"), sys);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->alignment, 512u);
  EXPECT_EQ(sys.log, (std::vector<std::string>{"open disk \\\\.\\PhysicalDrive3"}));
}

TEST(DiskTarget, AFailureReleasesEveryVolumeTakenSoFar) {
  struct Case {
    std::string fail;
    int number;
    std::vector<std::string> log;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"lock F:", 33,
       {"open E:", "lock E:", "dismount E:", "open F:", "lock F:", "close E:", "close F:"},
       win32("lock volume F:", 33)},
      {"open F:", 5, {"open E:", "lock E:", "dismount E:", "open F:", "close E:"}, win32("open volume F:", 5)},
      {"dismount E:", 21, {"open E:", "lock E:", "dismount E:", "close E:"}, win32("dismount volume E:", 21)},
      {"open F:", kNotTheJudgedVolume, {"open E:", "lock E:", "dismount E:", "open F:", "close E:"},
       "open volume F:: it cannot be shown to be the mount found on the disk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    RecordingDisks sys;
    sys.names = {"E:", "F:"};
    sys.extents = {{"E:", {3}}, {"F:", {3}}};
    sys.fail[c.fail] = c.number;
    auto r = open_disk_locked(disk("PhysicalDrive3"), sys);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (HelperError{"RK-MEDIA-BUSY", c.detail}));
    EXPECT_EQ(sys.log, c.log);
  }
}

TEST(DiskTarget, RawDiskRefusalDependsOnTheErrorNumber) {
#ifdef _WIN32
  const int denied = 5, other = 2;
#else
  const int denied = 13, other = 16;
#endif
  for (int n : {denied, other}) {
    RecordingDisks sys;
    sys.names = {"E:"};
    sys.extents = {{"E:", {3}}};
    sys.raw_error = n;
    auto r = open_disk_locked(disk("PhysicalDrive3"), sys);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, n == denied ? "RK-HELPER-DENIED" : "RK-WRITE-IO");
    EXPECT_EQ(r.error().detail, win32("open \\\\.\\PhysicalDrive3", n));
    EXPECT_EQ(sys.log.back(), "close E:");
  }
}

}  // namespace
}  // namespace varnel::helper
