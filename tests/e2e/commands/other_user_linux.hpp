#pragma once
// Running this test program again as another user (root only). The checkout and its build may
// lie where only root can go (a clone under /root, inside a mode-0700 folder), so the other user
// runs copies: a private folder that anyone may enter but nobody else may list or change holds
// this program, the helper, and a home folder of the user's own; it is removed afterwards.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "process/process.hpp"

namespace varnel::e2e {

class ProgramsForUser {
 public:
  // Copies this running program and `helper` (whose copy is named `helper`'s file name) into a
  // fresh folder, with a home folder owned by uid:gid. A text saying what failed otherwise.
  static std::expected<ProgramsForUser, std::string> make(uid_t uid, gid_t gid, const std::filesystem::path& helper);
  ProgramsForUser(ProgramsForUser&& other) noexcept;
  ProgramsForUser& operator=(ProgramsForUser&&) = delete;
  ~ProgramsForUser();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path helper() const { return folder_ / helper_name_; }
  // Another name of the helper copy, in a folder of its own below the private folder.
  std::expected<std::filesystem::path, std::string> helper_in(const std::string& subfolder) const;
  std::filesystem::path home() const { return folder_ / "home"; }

  // The copy of this program as the user, running the tests `gtest_filter` names, in the user's
  // home (also its HOME and TMPDIR), VARNEL_HELPER the helper copy, `env` added ("NAME=value");
  // ended after `limit_seconds`.
  process::Command command(const std::string& gtest_filter, const std::vector<std::string>& env,
                           int limit_seconds = 60) const;

 private:
  ProgramsForUser() = default;
  std::filesystem::path folder_;
  std::string helper_name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The command as one line for `sh -c`, every word quoted.
std::string shell_line(const process::Command& cmd);

}  // namespace varnel::e2e
