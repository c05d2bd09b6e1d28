#include "target_select.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "os/file.hpp"
#include "recording_disks.hpp"

namespace varnel::helper {
namespace {

Device good_disk() {
  Device d;
  d.position_id = "PhysicalDrive2";
  d.os_path = "\\\\.\\PhysicalDrive2";
  d.model = "Card Reader";
  d.serial = "S1";
  d.capacity_bytes = 1000;
  d.bus = MediaBus::usb;
  d.removable = true;
  return d;
}

Ticket ticket_for(const Device& d, std::uint64_t expect_bytes = 1000) {
  Ticket t;
  t.device = ticket_device_from(d);
  t.device.os_path = "\\\\.\\PhysicalDrive9";  // not compared: the enumerated path is the one opened
  t.mode = TicketMode::device;
  t.expect_bytes = expect_bytes;
  return t;
}

TEST(TargetSelect, AcceptsTheSameWholeRemovableDisk) {
  for (MediaBus bus : {MediaBus::usb, MediaBus::sd_reader, MediaBus::thunderbolt}) {
    Device d = good_disk();
    d.bus = bus;
    Device other = good_disk();
    other.position_id = "PhysicalDrive1";
    auto r = check_device(ticket_for(d), std::vector<Device>{other, d});
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(r->os_path, "\\\\.\\PhysicalDrive2");
  }
}

TEST(TargetSelect, RefusalsInOrder) {
  struct Case {
    const char* name;
    std::function<void(Device&)> change;
    HelperError error;
  };
  const std::vector<Case> cases = {
      {"system and internal", [](Device& d) { d.is_system = true; d.bus = MediaBus::internal; },
       {"RK-HELPER-DENIED", "refusing to write the system disk"}},
      {"internal", [](Device& d) { d.bus = MediaBus::internal; d.whole = false; },
       {"RK-HELPER-DENIED", "refusing to write an internal-bus disk"}},
      {"unknown bus", [](Device& d) { d.bus = MediaBus::unknown; }, {"RK-HELPER-DENIED", "refusing to write a disk of unknown bus"}},
      {"partition", [](Device& d) { d.whole = false; d.hosts_app_data = true; },
       {"RK-HELPER-DENIED", "refusing to write a partition, not a whole disk"}},
      {"app data", [](Device& d) { d.hosts_app_data = true; d.removable = false; },
       {"RK-HELPER-DENIED", "refusing to write the disk hosting app data"}},
      {"fixed", [](Device& d) { d.removable = false; }, {"RK-HELPER-DENIED", "refusing to write a non-removable disk"}},
      {"no capacity", [](Device& d) { d.capacity_bytes.reset(); },
       {"RK-MEDIA-CAPACITY", "media capacity unknown; refusing (fail-closed)"}},
      {"too small", [](Device& d) { d.capacity_bytes = 999; },
       {"RK-MEDIA-CAPACITY", "image 1000 bytes exceeds media capacity 999 bytes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device d = good_disk();
    c.change(d);
    auto r = check_device(ticket_for(d), std::vector<Device>{d});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(TargetSelect, TheDiskMustBeTheOneTheUserConfirmed) {
  Device confirmed = good_disk();
  confirmed.serial.reset();
  Device now = confirmed;
  now.serial = "N\"ew\\\t";
  auto r = check_device(ticket_for(confirmed), std::vector<Device>{now});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (HelperError{"RK-HELPER-MISMATCH",
                                    "media identity changed: ticket=(Card Reader,None,Some(1000),Usb) "
                                    "found=(Card Reader,Some(\"N\\\"ew\\\\\\t\"),Some(1000),Usb)"}));

  // Every identity field counts, each compared exactly.
  for (int field = 0; field < 4; ++field) {
    Device d = good_disk();
    if (field == 0) d.model = "Card reader";
    if (field == 1) d.serial = "S1 ";
    if (field == 2) d.capacity_bytes.reset();
    if (field == 3) d.bus = MediaBus::sd_reader;
    auto m = check_device(ticket_for(good_disk()), std::vector<Device>{d});
    ASSERT_FALSE(m) << field;
    EXPECT_EQ(m.error().code, "RK-HELPER-MISMATCH") << field;
  }

  Device moved = good_disk();
  moved.position_id = "PhysicalDrive3";
  EXPECT_EQ(check_device(ticket_for(good_disk()), std::vector<Device>{moved}).error(),
            (HelperError{"RK-HELPER-MISMATCH", "media PhysicalDrive2 no longer present"}));

  // Only the first record at the position is considered.
  Device first = good_disk();
  first.removable = false;
  EXPECT_EQ(check_device(ticket_for(good_disk()), std::vector<Device>{first, good_disk()}).error().detail,
            "refusing to write a non-removable disk");

  Result<std::vector<Device>> failed =
      fail(CoreError::make("RK-X").with_param("detail", "no \"disks\"").with_param("a", "1"));
  EXPECT_EQ(check_device(ticket_for(good_disk()), failed).error(),
            (HelperError{"RK-HELPER-PROTOCOL", "re-enumerate failed (RK-X): {\"a\": \"1\", \"detail\": \"no \\\"disks\\\"\"}"}));
}

// The disk is enumerated and checked again once it is held: what the machine lists for it then is
// what counts. Each listing below is what the second enumeration gives.
TEST(TargetSelect, TheDiskHeldIsCheckedAgainAsItIsListedThen) {
  struct Listing final : DiskEnumerator {
    std::vector<std::vector<Device>> answers;
    std::size_t calls = 0;
    Result<std::vector<Device>> enumerate() override { return answers[std::min(calls++, answers.size() - 1)]; }
  };
  Device renamed = good_disk();
  renamed.model = "Other Card";
  Device fixed = good_disk();
  fixed.removable = false;
  struct Case {
    const char* what;
    std::vector<Device> then;
    std::optional<HelperError> error;
  };
  const std::vector<Case> cases = {
      {"the same disk", {good_disk()}, std::nullopt},
      {"another medium", {renamed},
       HelperError{"RK-HELPER-MISMATCH", "media identity changed: ticket=(Card Reader,Some(\"S1\"),Some(1000),Usb) "
                                         "found=(Other Card,Some(\"S1\"),Some(1000),Usb)"}},
      {"a disk the rules refuse", {fixed}, HelperError{"RK-HELPER-DENIED", "refusing to write a non-removable disk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Listing listing;
    listing.answers = {{good_disk()}, c.then};
    RecordingDisks disks;
    auto r = check_and_open_device(ticket_for(good_disk()), listing, disks);
    EXPECT_EQ(listing.calls, 2u);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_FALSE(disks.disk_open);
    } else {
      ASSERT_TRUE(r) << r.error().detail;
    }
  }
}

TEST(TargetSelect, FileTestPositionMustNameThePath) {
  Ticket t;
  t.mode = TicketMode::file_test;
  t.device.os_path = "/tmp/Image.bin";
  t.device.position_id = "file:/tmp/image.bin";
  EXPECT_EQ(open_target(t, *PinnedFolder::open("."), *served_user()).error(), (HelperError{"RK-HELPER-MISMATCH", "filetest position_id does not match os_path"}));
}

// The elevated helper empties and writes only a file of its own directly in the ticket's folder:
// a name in another folder, or a second name of a file kept elsewhere, is refused untouched.
TEST(TargetSelect, FileTestTargetMustLieAloneInTheTicketFolder) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("varnel-target-select-" + std::to_string(std::random_device{}()));
  const fs::path ticket_dir = root / "ticket";
  const fs::path other_dir = root / "other";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(ticket_dir / "sub", ec);
  fs::create_directories(other_dir, ec);
  auto write = [](const fs::path& p) {
    auto f = os::File::open(p, os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(std::string_view("keep")));
  };

  struct Case {
    const char* name;
    std::function<fs::path()> make;  // the target's name; empty to skip the case
    std::optional<HelperError> error;
    fs::path kept;  // a file that must still read "keep" afterwards
  };
  const std::vector<Case> cases = {
      {"in another folder", [&] { write(other_dir / "system.dat"); return other_dir / "system.dat"; },
       HelperError{"RK-HELPER-DENIED", "filetest target outside the ticket folder"}, other_dir / "system.dat"},
      {"missing, in another folder", [&] { return other_dir / "new.img"; },
       HelperError{"RK-HELPER-DENIED", "filetest target outside the ticket folder"}, {}},
      {"in a folder below the ticket folder", [&] { write(ticket_dir / "sub" / "t.img"); return ticket_dir / "sub" / "t.img"; },
       HelperError{"RK-HELPER-DENIED", "filetest target outside the ticket folder"}, ticket_dir / "sub" / "t.img"},
      {"hard-linked", [&] {
         write(other_dir / "precious");
         std::error_code lec;
         fs::create_hard_link(other_dir / "precious", ticket_dir / "linked.img", lec);
         return lec ? fs::path() : ticket_dir / "linked.img";
       },
       HelperError{"RK-HELPER-DENIED", "filetest target has other links"}, other_dir / "precious"},
      {"in the ticket folder", [&] { write(ticket_dir / "target.img"); return ticket_dir / "target.img"; }, std::nullopt, {}},
      {"missing, in the ticket folder", [&] { return ticket_dir / "new.img"; }, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = c.make();
    if (target.empty()) {
      std::printf("[  SKIPPED ] %s: no hard links here\n", c.name);
      continue;
    }
    Ticket t;
    t.mode = TicketMode::file_test;
    t.device.os_path = os::path_to_utf8(target);
    t.device.position_id = "file:" + t.device.os_path;
    auto r = open_target(t, *PinnedFolder::open(ticket_dir), *served_user());
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      if (!c.kept.empty()) { EXPECT_EQ(os::read_file(c.kept).value(), "keep"); }
      if (c.kept.empty()) { EXPECT_FALSE(fs::exists(target, ec)); }
    } else {
      ASSERT_TRUE(r) << r.error().code << " " << r.error().detail;
      r->target.reset();
      EXPECT_EQ(os::read_file(target).value(), "");
    }
  }
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace varnel::helper
