// media_list over a fixture enumeration: a fresh list each call, classified for the minimum
// size the chosen model needs; and the two disk-access commands.
#include <gtest/gtest.h>

#include "app/commands_sync/command_harness.hpp"
#include "app/commands_sync/scoped_env.hpp"
#include "commands/media_commands.hpp"
#include "json/read.hpp"
#include "os/file.hpp"
#include "support/temp_dir.hpp"

namespace varnel::testing {
namespace {

// Builds the expected answer with the same classifier and encoder the program offers, so tests
// that compare against it check which disks and which minimum media_list used, not the encoding. A
// lone "[" has size 1, so the first entry gets no comma and later ones do.
std::string list_json(std::vector<Device> devices, std::uint64_t minimum) {
  std::string out = "[";
  for (const MediaCandidate& c : classify_media(std::move(devices), minimum)) {
    out += (out.size() > 1 ? "," : "") + media_candidate_to_json(c);
  }
  return out + "]";
}

// Keeps the order and any repeated ids of its input, which the model cases below depend on.
Catalog catalog_with(std::vector<std::pair<std::string, std::uint64_t>> models) {
  Catalog c{1, "g", {}};
  for (auto& [id, min] : models) c.models.push_back(Model{id, "model." + id, "", "", min, {}});
  return c;
}

class MediaCommands : public ::testing::Test {
 protected:
  // The body runs once the members exist, so h.disks is ready. Member order matters too: cache_env
  // takes its value from cache, and on teardown the variable is restored before the folder object
  // goes.
  MediaCommands() {
    h.disks->devices = {usb_disk("PhysicalDrive1", 4'000'000'000), usb_disk("PhysicalDrive2", 16'000'000'000)};
  }
  TempDir cache{"varnel-media-cache"};
  ScopedEnv cache_env{"VARNEL_CACHE", os::path_to_utf8(cache.path())};
  CommandHarness h;
};

TEST_F(MediaCommands, ExactAnswerForOneCard) {
  // Replaces the fixture's two disks. The answer is spelled out in full because list_json shares
  // the encoder and could not notice a changed field.
  h.disks->devices = {usb_disk("PhysicalDrive3", 32'000'000'000, "0x42")};
  EXPECT_EQ(h.call("media_list"),
            "[{\"device\":{\"position_id\":\"PhysicalDrive3\",\"model\":\"Card Reader\",\"serial\":\"0x42\","
            "\"capacity_bytes\":32000000000,\"bus\":\"usb\",\"removable\":true,\"is_system\":false,\"whole\":true,"
            "\"hosts_app_data\":false,\"fingerprint\":null},\"listed\":true,\"selectable\":true,\"reasons\":[],"
            "\"high_risk\":false,\"fingerprint_summary\":null}]");
}

TEST_F(MediaCommands, MinimumSizeFollowsTheChosenModel) {
  // The 8 GB entry lies between the fixture's 4 GB and 16 GB disks, 2 GB lies below both and 64 GB
  // above both, so taking the wrong entry changes which disks are large enough.
  const auto two = catalog_with({{"first", 8'000'000'000}, {"second", 2'000'000'000}, {"second", 64'000'000'000}});
  struct Case {
    std::string name;
    std::optional<Catalog> catalog;
    std::optional<std::string> model_id;
    std::uint64_t minimum;
  } cases[] = {
      {"no catalog", std::nullopt, "second", 0},
      {"catalog without models", catalog_with({}), "second", 0},
      {"no model chosen", two, std::nullopt, 8'000'000'000},
      {"chosen model, first of that id", two, "second", 2'000'000'000},
      {"chosen model not in the catalog", two, "elsewhere", 8'000'000'000},
      {"other letter case", two, "Second", 8'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.state.catalog = c.catalog;
    // Set directly rather than by a command, so ids that no catalog entry matches can be tried and
    // null can stand for no choice.
    h.state.wizard->wizard.model_id = c.model_id;
    EXPECT_EQ(h.call("media_list"), list_json(h.disks->devices, c.minimum));
  }
}

TEST_F(MediaCommands, EveryCallListsTheDisksAgainWithTheWorkingDirectory) {
  h.call("media_list");
  // Only PhysicalDrive1 remains, so an answer kept from the first call would still show two disks.
  h.disks->devices.pop_back();
  EXPECT_EQ(h.call("media_list"), list_json(h.disks->devices, 0));
  ASSERT_EQ(h.disks->app_data_paths.size(), 2u);
  EXPECT_EQ(h.disks->app_data_paths[0], cache.path());
}

TEST_F(MediaCommands, EnumerationErrorIsTheAnswer) {
  h.disks->error = CoreError::detail("RK-DL-IO", "no disks today");
  EXPECT_EQ(h.call("media_list"), error_json("RK-DL-IO", "no disks today"));
}

TEST_F(MediaCommands, DiskAccessCommands) {
  EXPECT_EQ(h.call("preflight_fda"), "true");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(h.call("open_fda_settings"),
              "{\"code\":\"RK-HELPER-PROTOCOL\",\"params\":{\"detail\":\"full disk access settings exist only on "
              "macOS\"}}");
  }
}

// Once over the disks of the machine the test runs on.
TEST(ThisMachineMedia, ListsWhatTheEnumerationSees) {
  TempDir cache{"varnel-media-cache"};
  ScopedEnv cache_env{"VARNEL_CACHE", os::path_to_utf8(cache.path())};
  CommandHarness h;
  // Replaces the harness's fixture disks with the real enumerator, built from the path the command
  // passes.
  h.context.disks = [](const std::filesystem::path& p) { return new_disk_enumerator(p); };
  std::string answer = h.call("media_list");
  auto v = json::parse(answer);
  ASSERT_TRUE(v.has_value()) << answer;
  ASSERT_EQ(v->type, json::Type::array) << answer;
  std::vector<Device> disks = list_target_disks(cache.path());
  ASSERT_EQ(v->items.size(), disks.size()) << answer;
  for (std::size_t i = 0; i < disks.size(); ++i) {
    // Entries are matched by index, so media_list must keep the enumeration's order; the size
    // check above keeps the index in range.
    EXPECT_EQ(v->items[i].find("device")->find("position_id")->str, disks[i].position_id);
    // Nothing that holds the system or the working directory is ever offered.
    if (disks[i].is_system || disks[i].hosts_app_data) { EXPECT_FALSE(v->items[i].find("listed")->boolean); }
  }
}

}  // namespace
}  // namespace varnel::testing
