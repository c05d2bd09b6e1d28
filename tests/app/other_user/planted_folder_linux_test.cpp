// Root runs Varnel on a machine where another local user got there first: that user made the
// working folder in a shared folder (as /tmp is) and planted links at "varnel.log" and at the
// names a log export would take, pointing at files only root may write. Nothing of root's may
// change, and the planted folder is not used: not by the folder rule, not by the log, not by
// the export, not by the real program's start.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "app/commands_sync/scoped_env.hpp"
#include "commands/log_wifi_version_commands.hpp"
#include "log/log.hpp"
#include "os/file.hpp"
#include "places/cache_dir.hpp"
#include "support/log_capture.hpp"
#include "support/folder_listing.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_user_linux.hpp"

namespace varnel::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRootLog = "root's own file A\n";
constexpr std::string_view kRootExport = "root's own file B\n";

class PlantedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a throw-away user; skipped";
    if (!user.made()) GTEST_SKIP() << "useradd could not make a throw-away user; skipped";
    test_log_path();  // the test program's own log, elsewhere
    write_root_file(root_log, kRootLog);
    write_root_file(root_export, kRootExport);
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    fs::create_directory(root_area.path() / "home");  // no Downloads folder in it

    // The other user's planting, done as that user. Names of this second and the next minute.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::vector<std::string> links{(planted / "varnel.log").string(), (planted / "varnel.log.1").string()};
    for (int i = 0; i < 60; ++i) {
      links.push_back((planted / app::exported_log_name(format_utc_timestamp(now.count() + i))).string());
    }
    const std::string folder = planted.string(), log_target = root_log.string(), export_target = root_export.string();
    const std::string other_folder = planted_with_file.string();
    const std::string other_log = (planted_with_file / "varnel.log").string();
    ASSERT_TRUE(user.run_as([&] {
      if (::mkdir(folder.c_str(), 0777) != 0 || ::chmod(folder.c_str(), 0777) != 0) return false;
      for (std::size_t i = 0; i < links.size(); ++i) {
        if (::symlink(i == 0 ? log_target.c_str() : export_target.c_str(), links[i].c_str()) != 0) return false;
      }
      // A second folder, with a log of the other user's own in it.
      if (::mkdir(other_folder.c_str(), 0777) != 0 || ::chmod(other_folder.c_str(), 0777) != 0) return false;
      const int fd = ::open(other_log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd < 0 || ::fchmod(fd, 0666) != 0) return false;
      ::close(fd);
      return true;
    }));
    planted_names = listing(planted);
    ASSERT_EQ(planted_names.size(), links.size());
  }

  void write_root_file(const fs::path& p, std::string_view text) {
    auto f = os::File::open(p, os::OpenMode::create_new);
    ASSERT_TRUE(f && f->write_all(text));
    ::chmod(p.c_str(), 0600);
  }

  // Root's files are as they were and nothing was added to the planted folders.
  void expect_nothing_changed() {
    EXPECT_EQ(os::read_file(root_log).value_or("<gone>"), kRootLog);
    EXPECT_EQ(os::read_file(root_export).value_or("<gone>"), kRootExport);
    EXPECT_EQ(listing(planted), planted_names);
    EXPECT_EQ(os::read_file(planted_with_file / "varnel.log").value_or("<gone>"), "");
    EXPECT_EQ(listing(planted_with_file), std::set<std::string>{"varnel.log"});
  }

  std::string refusal_of(const fs::path& folder) const {
    return "working folder " + folder.string() + " refused: it belongs to another user (uid " +
           std::to_string(user.uid()) + ")";
  }

  static inline ThrowawayUser user;
  TempDir root_area{"varnel-other-user"};
  fs::path root_log = root_area.path() / "root-only-a";
  fs::path root_export = root_area.path() / "root-only-b";
  fs::path shared = root_area.path() / "shared";  // stands in for /tmp
  fs::path planted = shared / "varnel-cache";
  fs::path planted_with_file = shared / "other-cache";
  std::set<std::string> planted_names;
};

TEST_F(PlantedFolder, TheWorkingFolderIsRefusedWhereverItIsNamed) {
  ScopedEnv no_cache(app::kCacheVariable, std::nullopt);
  {
    // The user's cache folder as the stand-in for the temporary folder, pointed at the shared one.
    ScopedEnv xdg("XDG_CACHE_HOME", shared.string());
    auto dir = app::cache_dir();
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error(), refusal_of(planted));
  }
  for (const fs::path& named : {planted, planted_with_file}) {
    ScopedEnv cache(app::kCacheVariable, named.string());
    auto dir = app::cache_dir();
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error(), refusal_of(named));
  }
  expect_nothing_changed();
}

TEST_F(PlantedFolder, TheLogNeverOpensAPlantedLinkOrSomeoneElsesFile) {
  // The log on its own, without the folder rule in front of it.
  for (const fs::path& folder : {planted, planted_with_file}) {
    SCOPED_TRACE(folder.string());
    Log log;
    EXPECT_EQ(log.init(folder), std::nullopt);
    log.event("app", "app.start", {{"version", "0.5.3"}});
  }
  expect_nothing_changed();
}

TEST_F(PlantedFolder, TheExportGoesNowhereNearThePlantedFolder) {
  ScopedEnv no_cache(app::kCacheVariable, std::nullopt);
  ScopedEnv xdg("XDG_CACHE_HOME", shared.string());
  ScopedEnv home("HOME", (root_area.path() / "home").string());
  auto exported = app::log_export();
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error().to_json(), CoreError::detail("RK-DL-IO", refusal_of(planted)).to_json());
  expect_nothing_changed();
}

// Root's HOME is another user's home (as a `sudo -E` keeps it): their Downloads folder is theirs,
// so the export goes to root's own working folder instead.
TEST_F(PlantedFolder, TheExportNeverGoesIntoAnotherUsersDownloads) {
  const fs::path their_home = root_area.path() / "their-home";
  for (const fs::path& p : {their_home, their_home / "Downloads"}) {
    fs::create_directory(p);
    ASSERT_EQ(::chown(p.c_str(), user.uid(), user.gid()), 0);
    ::chmod(p.c_str(), 0755);
  }
  const fs::path mine = root_area.path() / "mine";
  fs::create_directory(mine);
  ::chmod(mine.c_str(), 0700);
  ScopedEnv no_cache(app::kCacheVariable, std::nullopt);
  ScopedEnv xdg("XDG_CACHE_HOME", mine.string());
  ScopedEnv home("HOME", their_home.string());
  auto exported = app::log_export();
  ASSERT_TRUE(exported.has_value()) << exported.error().to_json();
  EXPECT_EQ(fs::path(*exported).parent_path(), mine / "varnel-cache");
  EXPECT_TRUE(fs::is_empty(their_home / "Downloads"));
  // Root's own Downloads, in a home of root's, is used as before.
  const fs::path root_home = root_area.path() / "root-home";
  fs::create_directories(root_home / "Downloads");
  ScopedEnv root_home_env("HOME", root_home.string());
  exported = app::log_export();
  ASSERT_TRUE(exported.has_value()) << exported.error().to_json();
  EXPECT_EQ(fs::path(*exported).parent_path(), root_home / "Downloads");
  expect_nothing_changed();
}

TEST_F(PlantedFolder, TheProgramStopsAndSaysWhy) {
  const char* program = std::getenv("VARNEL_PROGRAM");
  if (program == nullptr || program[0] == '\0') GTEST_SKIP() << "the varnel program is not built; skipped";
  const fs::path err = root_area.path() / "stderr";
  const std::string xdg = "XDG_CACHE_HOME=" + shared.string();
  const std::string home = "HOME=" + (root_area.path() / "home").string();
  const char* const argv[] = {program, nullptr};
  const char* const envp[] = {xdg.c_str(), home.c_str(), "PATH=/usr/bin:/bin", nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(127);
    ::execve(program, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(os::read_file(err).value_or("<none>"), refusal_of(planted) + "\n");
  expect_nothing_changed();
}

}  // namespace
}  // namespace varnel::testing
