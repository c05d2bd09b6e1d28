/*
 * Checks the order in which open_disk_locked looks for other holders, takes a disk's volumes,
 * opens the raw disk and judges it again, and the order in which it lets them go. Each test but
 * the parser's table sets up a RecordingDisks with volumes, the disks they lie on and the failures
 * wanted, then compares the result and the log of calls. Whole logs are mostly compared, so an
 * added, missing or moved step fails a test. A successful result holds the disk and its volumes,
 * and the closing steps are logged only when it is released.
 */
#include "disk_target.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "recording_disks.hpp"

namespace varnel::helper {
namespace {

// The path is the same whatever position is given, so a refused position is refused for its own
// text and not for a bad path.
Device disk(std::string position) {
  Device d;
  d.position_id = std::move(position);
  d.os_path = "\\\\.\\PhysicalDrive3";
  return d;
}

// Builds the expected detail in the platform's wording: step "lock volume F:" with 33 gives "lock
// volume F:: win32 33" on Windows and "lock volume F:: errno 33" elsewhere. The double colon comes
// from the volume's own name.
std::string win32(const std::string& step, int n) {
#ifdef _WIN32
  return step + ": win32 " + std::to_string(n);
#else
  return step + ": errno " + std::to_string(n);
#endif
}

// One plus sign and leading zeros are accepted; the prefix is case-sensitive and nothing may
// follow the digits. 4294967295 is the largest 32-bit value, and one more must give no number
// instead of wrapping to 0, which would name another disk.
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
  // The position is parsed before the system is asked anything, so even the holders query is
  // absent.
  EXPECT_TRUE(sys.log.empty());
}

TEST(DiskTarget, LocksTheDisksVolumesInOrderAndReleasesDiskFirst) {
  RecordingDisks sys;
  sys.names = {"D:", "E:", "F:", "G:"};
  // Disk 3 is the one wanted. F: also lies on disk 1, but one extent on disk 3 is enough for it to
  // be taken; D: lies elsewhere and G: has no extents, so neither is touched.
  sys.extents = {{"D:", {0}}, {"E:", {3}}, {"F:", {1, 3}}, {"G:", {}}};
  sys.sector = 4096;
  {
    auto r = open_disk_locked(disk("PhysicalDrive3"), sys);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->alignment, 4096u);
    // Holders are asked for three times. The first query leaves mounts out, because the disk's own
    // volumes are still mounted then; the second counts them once the volumes are dismounted; the
    // third runs with the disk open, to catch a holder that came in between.
    EXPECT_EQ(sys.log, (std::vector<std::string>{"holders of 3", "open E:", "lock E:", "dismount E:", "open F:",
                                                 "lock F:", "dismount F:", "holders with mounts of 3",
                                                 "open disk \\\\.\\PhysicalDrive3", "held disk",
                                                 "holders with mounts of 3"}));
    // Cleared while the result is still alive, so that the log then shows only what the end of
    // this scope releases.
    sys.log.clear();
  }
  // The disk is closed before its volumes, so the volumes stay held for as long as the raw disk is
  // open.
  EXPECT_EQ(sys.log, (std::vector<std::string>{"close disk", "close E:", "close F:"}));
}

TEST(DiskTarget, NoVolumesAndUnknownSectorSize) {
  RecordingDisks sys;
  // A sector size of 0 stands for unknown, and the alignment falls back to 512.
  sys.sector = 0;
  auto r = open_disk_locked(disk("PhysicalDrive3"), sys);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->alignment, 512u);
  EXPECT_EQ(sys.log, (std::vector<std::string>{"holders of 3", "holders with mounts of 3",
                                               "open disk \\\\.\\PhysicalDrive3", "held disk",
                                               "holders with mounts of 3"}));
}

TEST(DiskTarget, AFailureReleasesEveryVolumeTakenSoFar) {
  struct Case {
    std::string fail;
    int number;
    std::vector<std::string> log;
    std::string detail;
  };
  // What is closed depends on the step that failed: when "lock F:" fails, F: is already open and
  // is closed along with E:, but when "open F:" fails there is no handle and only E: is closed.
  // The code is RK-MEDIA-BUSY in each case; kNotTheJudgedVolume gets a sentence in place of a
  // number.
  const std::vector<Case> cases = {
      {"lock F:", 33,
       {"holders of 3", "open E:", "lock E:", "dismount E:", "open F:", "lock F:", "close E:", "close F:"},
       win32("lock volume F:", 33)},
      {"open F:", 5,
       {"holders of 3", "open E:", "lock E:", "dismount E:", "open F:", "close E:"},
       win32("open volume F:", 5)},
      {"dismount E:", 21, {"holders of 3", "open E:", "lock E:", "dismount E:", "close E:"},
       win32("dismount volume E:", 21)},
      {"open F:", kNotTheJudgedVolume,
       {"holders of 3", "open E:", "lock E:", "dismount E:", "open F:", "close E:"},
       "open volume F:: it cannot be shown to be the mount found on the disk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    RecordingDisks sys;
    sys.names = {"E:", "F:"};
    sys.extents = {{"E:", {3}}, {"F:", {3}}};
    // The key is the text of the step as it appears in the log, so each case fails exactly one
    // named step.
    sys.fail[c.fail] = c.number;
    auto r = open_disk_locked(disk("PhysicalDrive3"), sys);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (HelperError{"RK-MEDIA-BUSY", c.detail}));
    EXPECT_EQ(sys.log, c.log);
  }
}

TEST(DiskTarget, RawDiskRefusalDependsOnTheErrorNumber) {
  struct Case {
    int number;
    const char* code;
    std::string detail;
  };
#ifdef _WIN32
  // Windows opens the raw disk shared: its volume locks, not the open, say whether it is in use.
  const std::vector<Case> cases = {{5, "RK-HELPER-DENIED", win32("open \\\\.\\PhysicalDrive3", 5)},
                                   {32, "RK-WRITE-IO", win32("open \\\\.\\PhysicalDrive3", 32)},
                                   {2, "RK-WRITE-IO", win32("open \\\\.\\PhysicalDrive3", 2)}};
#else
  // Errno 13 (EACCES) is a matter of rights and 16 (EBUSY) means another program has the disk; 5
  // (EIO) stands for the remaining numbers, which are reported as a plain I/O failure.
  const std::vector<Case> cases = {
      {13, "RK-HELPER-DENIED", win32("open \\\\.\\PhysicalDrive3", 13)},
      {16, "RK-MEDIA-BUSY", "open \\\\.\\PhysicalDrive3: in use by another program (errno 16)"},
      {5, "RK-WRITE-IO", win32("open \\\\.\\PhysicalDrive3", 5)}};
#endif
  for (const Case& c : cases) {
    RecordingDisks sys;
    sys.names = {"E:"};
    sys.extents = {{"E:", {3}}};
    sys.raw_error = c.number;
    auto r = open_disk_locked(disk("PhysicalDrive3"), sys);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (HelperError{c.code, c.detail}));
    // By the time the raw disk is refused, E: has been taken, so it must be given back.
    EXPECT_EQ(sys.log.back(), "close E:");
  }
}

// Something else holding the disk refuses it before any of its volumes is touched; once its
// volumes are taken, a volume that is still there refuses it before the raw disk is opened.
TEST(DiskTarget, ADiskHeldByAnotherIsRefusedBeforeItIsTaken) {
  RecordingDisks sys;
  sys.names = {"E:"};
  sys.extents = {{"E:", {3}}};
  sys.others = {"loop device /dev/loop7 is set up over it (/dev/sdz)", "swap is active on it (/dev/sdz2)"};
  auto r = open_disk_locked(disk("PhysicalDrive3"), sys);
  ASSERT_FALSE(r);
  // All reasons are reported together, joined by "; " after the disk's path.
  EXPECT_EQ(r.error(), (HelperError{"RK-MEDIA-BUSY",
                                    "\\\\.\\PhysicalDrive3 is in use: loop device /dev/loop7 is set up over it "
                                    "(/dev/sdz); swap is active on it (/dev/sdz2)"}));
  EXPECT_EQ(sys.log, (std::vector<std::string>{"holders of 3"}));

  RecordingDisks left;
  left.names = {"E:"};
  left.extents = {{"E:", {3}}};
  // This holder shows up only in the query that counts mounts, so the first query passes and E: is
  // taken, then closed again on refusal.
  left.mounts_left = {"it is still mounted at /media/x"};
  r = open_disk_locked(disk("PhysicalDrive3"), left);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (HelperError{"RK-MEDIA-BUSY", "\\\\.\\PhysicalDrive3 is in use: it is still mounted at /media/x"}));
  EXPECT_EQ(left.log, (std::vector<std::string>{"holders of 3", "open E:", "lock E:", "dismount E:",
                                                "holders with mounts of 3", "close E:"}));
}

// Volumes are listed again once some are taken: one that lay below another at the same point
// is taken in the next round.
TEST(DiskTarget, AVolumeUncoveredByTakingAnotherIsTakenToo) {
  RecordingDisks sys;
  sys.gone_when_dismounted = true;
  // The same name appears twice, and both must be taken: remembering names already handled and
  // skipping them would leave the lower mount in place. /media/other lies on disk 1 and is left
  // alone.
  sys.names = {"/media/stick", "/media/stick", "/media/other"};
  sys.extents = {{"/media/stick", {3}}, {"/media/other", {1}}};
  auto r = open_disk_locked(disk("PhysicalDrive3"), sys);
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(sys.log, (std::vector<std::string>{"holders of 3", "open /media/stick", "lock /media/stick",
                                               "dismount /media/stick", "open /media/stick", "lock /media/stick",
                                               "dismount /media/stick", "holders with mounts of 3",
                                               "open disk \\\\.\\PhysicalDrive3", "held disk",
                                               "holders with mounts of 3"}));
}

// A volume that went by itself since it was listed is passed over.
TEST(DiskTarget, AVolumeGoneByItselfIsPassedOver) {
  RecordingDisks sys;
  sys.names = {"E:", "F:"};
  sys.extents = {{"E:", {3}}, {"F:", {3}}};
  // Unlike the other open failures, kVolumeGone does not end the attempt: E: is neither locked nor
  // closed, and F: is taken as usual.
  sys.fail["open E:"] = kVolumeGone;
  auto r = open_disk_locked(disk("PhysicalDrive3"), sys);
  ASSERT_TRUE(r) << r.error().detail;
  // Resetting the target releases the volumes as well as the disk, so the closing steps are in the
  // log compared next.
  r->target.reset();
  EXPECT_EQ(sys.log, (std::vector<std::string>{"holders of 3", "open E:", "open F:", "lock F:", "dismount F:",
                                               "holders with mounts of 3", "open disk \\\\.\\PhysicalDrive3",
                                               "held disk", "holders with mounts of 3", "close disk", "close F:"}));
}

// Once the disk is held, it must be the one judged, pass the checks again and have no other
// holder; otherwise the disk is closed first, then the volumes, and nothing is returned.
TEST(DiskTarget, TheDiskHeldIsJudgedAgainBeforeItIsGivenOut) {
  struct Case {
    const char* what;
    std::optional<HelperError> held_error;
    bool check_fails;
    std::vector<std::string> while_held;
    HelperError want;
  };
  const HelperError other_disk{"RK-HELPER-MISMATCH", "the disk opened at /dev/sdz is device 8:16, not the disk checked (8:0)"};
  const HelperError identity{"RK-HELPER-MISMATCH", "media identity changed: ..."};
  const std::vector<Case> cases = {
      {"another device", other_disk, false, {}, other_disk},
      {"the checks fail on what is held", std::nullopt, true, {}, identity},
      {"a loop device set up meanwhile", std::nullopt, false, {"loop device /dev/loop9 is set up over it (/dev/sdz)"},
       HelperError{"RK-MEDIA-BUSY", "\\\\.\\PhysicalDrive3 is in use: loop device /dev/loop9 is set up over it (/dev/sdz)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDisks sys;
    sys.names = {"E:"};
    sys.extents = {{"E:", {3}}};
    sys.held_error = c.held_error;
    // These holders appear only once the disk is open, so the two earlier queries pass and the
    // last one refuses.
    sys.while_held = c.while_held;
    Device seen;
    // The judge is a pair: a fresh listing of devices, and the check to run on the record of the
    // disk actually held.
    HeldJudge judge{[] { return Result<std::vector<Device>>(std::vector<Device>{disk("PhysicalDrive3")}); },
                    [&](const Device& held) -> HelperStatus {
                      seen = held;
                      if (c.check_fails) return std::unexpected(identity);
                      return {};
                    }};
    auto r = open_disk_locked(disk("PhysicalDrive3"), sys, judge);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    EXPECT_FALSE(sys.disk_open);
    // Only the release is compared here, as the steps before it differ from case to case.
    const std::vector<std::string> tail(sys.log.end() - 2, sys.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"close disk", "close E:"}));
    // With held_error set there is no held record to check. In the other cases the check must have
    // seen one, even where a late holder is what refuses the disk.
    if (!c.held_error) {
      EXPECT_EQ(seen.position_id, "PhysicalDrive3");
    }
  }
}

}  // namespace
}  // namespace varnel::helper
