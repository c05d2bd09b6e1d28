#pragma once
// The stage for the write through the real pkexec (root only): a throw-away user, and a mount
// namespace of the test's own in which a system message bus and the polkit daemon run, with a
// polkit rule that, for that user alone, allows pkexec for one program path and refuses it for
// another (every other path is left to polkit's default: ask an administrator).
//
// pkexec always talks to the bus at /run/dbus/system_bus_socket. In the namespace /run/dbus and
// the rules folder are empty in-memory folders, so the bus, its socket and the rule exist for
// the commands run there alone: nothing outside sees them (a desktop program of another test
// that met the bus would end when it goes away), and the machine's own bus and polkit, when
// there are any, are left alone. Destroying the stage stops both daemons, which ends the
// namespace, and removes the user.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "process/process.hpp"

namespace varnel::e2e {

struct PolkitPrograms {
  std::filesystem::path folder;  // a private folder for the stage's own files
  std::filesystem::path allowed;
  std::filesystem::path refused;
};

class PolkitStage {
 public:
  // Why the stage cannot be built on this machine at all (not root, packages missing), or empty.
  static std::string unavailable();

  // The user first (its ids are needed for the programs' folder), then `programs` for it
  // (called with the user's ids), then the namespace with its daemons and the rule.
  template <class MakePrograms>
  static std::expected<std::unique_ptr<PolkitStage>, std::string> make(MakePrograms&& programs);

  ~PolkitStage();
  PolkitStage(const PolkitStage&) = delete;
  PolkitStage& operator=(const PolkitStage&) = delete;

  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  // The command, run inside the stage's namespace.
  process::Command inside(const process::Command& cmd) const;

 private:
  PolkitStage() = default;
  std::expected<void, std::string> add_user();
  // Writes the rule, starts the bus in a new namespace and polkitd in it, and waits until
  // polkit answers by the rule.
  std::expected<void, std::string> start(const PolkitPrograms& programs);

  std::string user_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t bus_ = -1;      // holds the namespace
  pid_t polkitd_ = -1;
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
