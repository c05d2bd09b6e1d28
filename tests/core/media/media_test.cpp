/*
 * Checks how a disk becomes a candidate for writing: the reasons against it, whether it is listed,
 * selectable or high-risk, its one-line content summary and its JSON. Most cases start from a card
 * that passes every rule and change only the facts under test, so a different result can be traced
 * to that change. Reasons are compared as ordered lists, so their order is part of the contract.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media.hpp"

using namespace varnel;
using R = RefusalReason;

namespace {

// A removable 32 GB USB card with a serial number: listed, selectable, not high-risk.
Device usb_card() {
  Device d;
  d.position_id = "PhysicalDrive2";
  d.os_path = "\\\\.\\PhysicalDrive2";
  d.model = "Generic Card";
  d.serial = "AA01";
  d.capacity_bytes = 32'000'000'000;
  d.bus = MediaBus::usb;
  d.removable = true;
  return d;
}

// Takes any callable that edits a Device and returns the edited copy, which lets a table row build
// its device inside one expression.
template <class F>
Device card_with(F change) {
  Device d = usb_card();
  change(d);
  return d;
}

}  // namespace

TEST(ClassifyMedia, ReasonsListedSelectableAndRisk) {
  // Half of the sample card's 32 GB, so size gives no reason unless a case lowers the capacity or
  // raises the minimum.
  constexpr std::uint64_t kMin = 16'000'000'000;
  struct Case {
    std::string label;
    Device device;
    // The minimum is inclusive: 32'000'000'000 bytes pass a minimum of the same number, and one
    // byte more in the minimum gives too_small.
    std::uint64_t min;
    // System disk, bus, partition and working-directory reasons exclude a device, and once one
    // applies the milder ones are not reported. A fixed one-byte partition on an unknown bus
    // therefore shows neither not_removable nor too_small.
    std::vector<R> reasons;
    // An excluding reason clears listed; not_removable, too_small and capacity_unknown keep the
    // device visible but not selectable. The risk flag is independent of the reasons: it is set by
    // a missing or blank serial or by more than 256'000'000'000 bytes, even on an excluded disk.
    bool listed, selectable, high_risk;
  } cases[] = {
      {"usb card", usb_card(), kMin, {}, true, true, false},
      {"sd reader", card_with([](Device& d) { d.bus = MediaBus::sd_reader; }), kMin, {}, true, true, false},
      {"thunderbolt", card_with([](Device& d) { d.bus = MediaBus::thunderbolt; }), kMin, {}, true, true, false},
      {"system disk on built-in bus",
       card_with([](Device& d) { d.is_system = true, d.bus = MediaBus::internal; }), kMin,
       {R::system_disk, R::internal_bus}, false, false, false},
      {"built-in disk holding the working directory",
       card_with([](Device& d) { d.is_system = true, d.bus = MediaBus::internal, d.hosts_app_data = true; }), kMin,
       {R::system_disk, R::internal_bus, R::hosts_app_data}, false, false, false},
      {"unknown bus, partition, fixed, too small: excluded reasons only",
       card_with([](Device& d) {
         d.bus = MediaBus::unknown, d.whole = false, d.removable = false, d.capacity_bytes = 1;
       }),
       kMin, {R::unknown_bus, R::not_whole}, false, false, false},
      {"excluded without capacity", card_with([](Device& d) { d.hosts_app_data = true, d.capacity_bytes.reset(); }),
       kMin, {R::hosts_app_data}, false, false, false},
      {"fixed and too small", card_with([](Device& d) { d.removable = false, d.capacity_bytes = 8'000'000'000; }),
       kMin, {R::not_removable, R::too_small}, true, false, false},
      {"no capacity: minimum not looked at", card_with([](Device& d) { d.capacity_bytes.reset(); }),
       UINT64_MAX, {R::capacity_unknown}, true, false, false},
      {"capacity equal to minimum", usb_card(), 32'000'000'000, {}, true, true, false},
      {"one byte short", usb_card(), 32'000'000'001, {R::too_small}, true, false, false},
      {"minimum 0, capacity 0", card_with([](Device& d) { d.capacity_bytes = 0; }), 0, {}, true, true, false},
      {"exactly 256 GB", card_with([](Device& d) { d.capacity_bytes = 256'000'000'000; }), kMin, {}, true, true, false},
      {"one byte over 256 GB", card_with([](Device& d) { d.capacity_bytes = 256'000'000'001; }), kMin, {}, true,
       true, true},
      {"no serial, small", card_with([](Device& d) { d.serial.reset(), d.capacity_bytes = 1; }), 0, {}, true, true,
       true},
      {"blank serial", card_with([](Device& d) { d.serial = " \t\u3000"; }), kMin, {}, true, true, true},
      {"serial, no capacity", card_with([](Device& d) { d.capacity_bytes.reset(); }), 0, {R::capacity_unknown}, true,
       false, false},
      {"excluded disk still high-risk", card_with([](Device& d) { d.is_system = true, d.serial.reset(); }), kMin,
       {R::system_disk}, false, false, true},
  };
  for (const auto& c : cases) {
    auto got = classify_devices(c.device, c.min);
    EXPECT_EQ(got.reasons, c.reasons) << c.label;
    EXPECT_EQ(got.listed, c.listed) << c.label;
    EXPECT_EQ(got.selectable, c.selectable) << c.label;
    EXPECT_EQ(got.high_risk, c.high_risk) << c.label;
    EXPECT_EQ(got.device, c.device) << c.label;
  }
}

TEST(ClassifyMedia, OneCandidatePerDeviceInOrder) {
  std::vector<Device> devices = {
      card_with([](Device& d) { d.position_id = "PhysicalDrive0", d.is_system = true; }),
      card_with([](Device& d) { d.position_id = "PhysicalDrive1", d.capacity_bytes = 1; }),
      card_with([](Device& d) { d.position_id = "PhysicalDrive2"; }),
  };
  // With a minimum of 1000 only the one-byte drive is too small. The system disk still gets an
  // entry, merely unlisted, so results line up with the input by index.
  auto list = classify_media(devices, 1000);
  ASSERT_EQ(list.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(list[i].device, devices[i]);
  EXPECT_FALSE(list[0].listed);
  EXPECT_EQ(list[1].reasons, std::vector<R>{R::too_small});
  EXPECT_TRUE(list[2].selectable);
  EXPECT_TRUE(classify_media({}, 0).empty());
}

TEST(SummarizeFingerprint, PartsAndRounding) {
  struct Case {
    VolumeFingerprint f;
    // Blank labels are skipped, with U+3000 counting as blank, but other labels keep their spaces.
    // A used size of 0 is printed as 0.0, while an absent one is left out. Sizes are divided by
    // 10^9 and rounded to one decimal: 1'260'000'000 gives 1.3. 1.25 is an exact tie in binary and
    // goes to 1.2, whereas the double nearest 1.35 is slightly larger and goes to 1.4.
    std::string want;
  } cases[] = {
      {{"FAT32", "BOOT", 12'345'678'901}, "FAT32 \u00B7 \u5377\u6807 BOOT \u00B7 \u5DF2\u7528\u7EA6 12.3 GB"},
      {{"\u672A\u8BC6\u522B", std::nullopt, 0}, "\u672A\u8BC6\u522B \u00B7 \u5DF2\u7528\u7EA6 0.0 GB"},
      {{"NTFS", " \u3000", 5'000'000'000}, "NTFS \u00B7 \u5DF2\u7528\u7EA6 5.0 GB"},
      {{"exFAT", " data ", std::nullopt}, "exFAT \u00B7 \u5377\u6807  data "},
      {{"FAT", std::nullopt, std::nullopt}, "FAT"},
      {{"F", std::nullopt, 1'250'000'000}, "F \u00B7 \u5DF2\u7528\u7EA6 1.2 GB"},  // half: to even
      {{"F", std::nullopt, 1'350'000'000}, "F \u00B7 \u5DF2\u7528\u7EA6 1.4 GB"},  // 1.35 lies above the half
      {{"F", std::nullopt, 1'260'000'000}, "F \u00B7 \u5DF2\u7528\u7EA6 1.3 GB"},
      {{"F", std::nullopt, 999'999}, "F \u00B7 \u5DF2\u7528\u7EA6 0.0 GB"},
      {{"F", std::nullopt, 18'446'744'073'709'551'615ull}, "F \u00B7 \u5DF2\u7528\u7EA6 18446744073.7 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_fingerprint(c.f), c.want);
}

TEST(MediaCandidateJson, FieldsInOrderWithoutOsPath) {
  Device d = card_with([](Device& d) {
    d.is_system = true, d.removable = false, d.serial.reset();
    d.fingerprint = VolumeFingerprint{"FAT32", "BOOT", 12'345'678'901};
  });
  // With a minimum of 0 the size cannot matter. The disk is fixed as well, yet only system_disk is
  // reported, because that reason excludes it.
  auto c = classify_devices(d, 0);
  EXPECT_EQ(media_candidate_to_json(c),
            "{\"device\":{\"position_id\":\"PhysicalDrive2\",\"model\":\"Generic Card\",\"serial\":null,"
            "\"capacity_bytes\":32000000000,\"bus\":\"usb\",\"removable\":false,\"is_system\":true,\"whole\":true,"
            "\"hosts_app_data\":false,\"fingerprint\":{\"fs_kind\":\"FAT32\",\"volume_label\":\"BOOT\","
            "\"used_bytes\":12345678901}},\"listed\":false,\"selectable\":false,\"reasons\":[\"system_disk\"],"
            "\"high_risk\":true,\"fingerprint_summary\":\"FAT32 \u00B7 \u5377\u6807 BOOT \u00B7 "
            "\u5DF2\u7528\u7EA6 12.3 GB\"}");
  auto plain = classify_devices(usb_card(), 0);
  // Cuts off the device object and compares the rest: an empty reasons array, and a null summary
  // since this card has no fingerprint.
  EXPECT_EQ(media_candidate_to_json(plain).substr(media_candidate_to_json(plain).find("\"listed\"")),
            "\"listed\":true,\"selectable\":true,\"reasons\":[],\"high_risk\":false,\"fingerprint_summary\":null}");
  std::string all;
  // Casting 0 to 7 ties each name to its numeric value, so reordering the enumerators fails here.
  // A new reason needs a higher bound.
  for (int r = 0; r <= 7; ++r) all += std::string(serialize_refusal_reason(static_cast<R>(r))) + " ";
  EXPECT_EQ(all, "system_disk internal_bus unknown_bus not_whole hosts_app_data not_removable capacity_unknown "
                 "too_small ");
}
