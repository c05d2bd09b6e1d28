#pragma once
// Runs commands through their rows of the command table, as the dispatcher does after it has
// taken the arguments: name and taken arguments in, compact JSON or the error's JSON out. The
// disks come from a fixture enumeration that the test fills.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_spec.hpp"
#include "enumerate/enumerator.hpp"

namespace varnel::testing {

class NullAppHandle final : public app::AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
};

class InlineRuntime final : public app::TaskRuntime {
 public:
  void spawn(std::function<void()> task) override { task(); }
};

// The disks a fixture machine reports, or its error; remembers each app-data path it was given.
struct FixtureDisks {
  std::vector<Device> devices;
  std::optional<CoreError> error;
  std::vector<std::filesystem::path> app_data_paths;
};

class FixtureEnumerator final : public DiskEnumerator {
 public:
  explicit FixtureEnumerator(std::shared_ptr<FixtureDisks> disks) : disks_(std::move(disks)) {}
  Result<std::vector<Device>> enumerate() override {
    if (disks_->error) return std::unexpected(*disks_->error);
    return disks_->devices;
  }

 private:
  std::shared_ptr<FixtureDisks> disks_;
};

// One removable disk as the media rules like it.
inline Device usb_disk(std::string position, std::uint64_t capacity, std::string serial = "SN1") {
  Device d;
  d.position_id = std::move(position);
  d.os_path = "/dev/null";
  d.model = "Card Reader";
  d.serial = std::move(serial);
  d.capacity_bytes = capacity;
  d.bus = MediaBus::usb;
  d.removable = true;
  return d;
}

class CommandHarness {
 public:
  CommandHarness()
      : disks(std::make_shared<FixtureDisks>()),
        context{state, app, runtime, [d = disks](const std::filesystem::path& p) -> std::unique_ptr<DiskEnumerator> {
                  d->app_data_paths.push_back(p);
                  return std::make_unique<FixtureEnumerator>(d);
                }} {}

  // The answer as text: the result's JSON, or the error's {"code","params"}.
  std::string call(std::string_view name, std::vector<app::CommandArgs::Slot> args = {}) {
    const app::CommandSpec* spec = app::find_command(name);
    if (spec == nullptr) {
      ADD_FAILURE() << "no command " << name;
      return {};
    }
    EXPECT_EQ(spec->runs, app::Runs::sync) << name;
    EXPECT_EQ(spec->args.size(), args.size()) << name;
    app::CommandAnswer a = spec->body(context, app::CommandArgs(std::move(args)));
    return a ? *a : a.error().to_json();
  }

  app::AppState state;
  NullAppHandle app;
  InlineRuntime runtime;
  std::shared_ptr<FixtureDisks> disks;
  app::CommandContext context;
};

inline std::string error_json(std::string code, std::string detail) {
  return CoreError::detail(code, std::move(detail)).to_json();
}

}  // namespace varnel::testing
