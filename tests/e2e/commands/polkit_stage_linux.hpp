#pragma once
// The stage for the write through the real pkexec (root only): a system message bus and the
// polkit daemon (each started here when none runs, and stopped again), a throw-away user, and
// a polkit rule that, for that user alone, allows pkexec for one program path and refuses it
// for another (every other path is left to polkit's defaults: ask an administrator). Everything
// is undone when the stage is destroyed.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace varnel::e2e {

struct PolkitPrograms {
  std::filesystem::path allowed;
  std::filesystem::path refused;
};

class PolkitStage {
 public:
  // Why the stage cannot be built on this machine at all (not root, packages missing), or empty.
  static std::string unavailable();

  // The user first (its ids are needed for the programs' folder), then `programs` for it, then
  // the rule and the daemons. `programs` is called with the user's ids.
  template <class MakePrograms>
  static std::expected<std::unique_ptr<PolkitStage>, std::string> make(MakePrograms&& programs);

  ~PolkitStage();
  PolkitStage(const PolkitStage&) = delete;
  PolkitStage& operator=(const PolkitStage&) = delete;

  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  PolkitStage() = default;
  std::expected<void, std::string> add_user();
  // Writes the rule, starts what is missing, and waits until polkit answers by the rule.
  std::expected<void, std::string> start(const PolkitPrograms& programs);

  std::string user_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::filesystem::path rule_;
  pid_t bus_ = -1;     // started here
  pid_t polkitd_ = -1;  // started here
  bool made_run_dbus_ = false;
};

template <class MakePrograms>
std::expected<std::unique_ptr<PolkitStage>, std::string> PolkitStage::make(MakePrograms&& programs) {
  std::unique_ptr<PolkitStage> stage(new PolkitStage);
  if (auto added = stage->add_user(); !added) return std::unexpected(added.error());
  auto made = programs(stage->uid_, stage->gid_);
  if (!made) return std::unexpected(made.error());
  if (auto started = stage->start(*made); !started) return std::unexpected(started.error());
  return stage;
}

}  // namespace varnel::e2e
