// Root runs Varnel where another local user has mounted a FUSE file system of theirs (bindfs, with
// `user_allow_other` on) at a name in a shared sticky folder, reporting root as the owner with
// mode 0700: whatever it reports, no folder of root's may be used on it, and nothing of root's
// lands in that user's backing folder. Root's own FUSE mount is used as any folder of root's. And
// variables that name no absolute path put nothing below the folder the program was started in.
// Runs in a mount namespace of its own (/dev/fuse opened to the user and `user_allow_other` set
// there only). Needs root and bindfs; skips with a line otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/commands_sync/scoped_env.hpp"
#include "commands/log_wifi_version_commands.hpp"
#include "os/single_instance.hpp"
#include "places/cache_dir.hpp"
#include "places/page_folders.hpp"
#include "support/folder_listing.hpp"
#include "support/fuse_mount_linux.hpp"
#include "support/log_capture.hpp"
#include "support/private_mounts_linux.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_user_linux.hpp"

namespace varnel::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPageId = "com.example.varnel-test";

class ForeignMounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (a throw-away user, a mount namespace); skipped";
    if (!user.made()) GTEST_SKIP() << "useradd could not make a throw-away user; skipped";
    if (!private_mount_namespace()) GTEST_SKIP() << "no private mount namespace can be made here; skipped";
    test_log_path();  // the test program's own log, elsewhere
    ASSERT_FALSE(area.path().empty());
    ::chmod(area.path().c_str(), 0755);
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    fs::create_directory(mine);
    ::chmod(mine.c_str(), 0700);
  }

  fs::path their_place(const std::string& name) const { return shared / name; }

  // The other user's folder `name` in the shared folder, mounted over with their backing folder
  // (holding `inside`) by bindfs, which reports root as owner and mode 0700 for everything.
  std::unique_ptr<UsersBindfs> their_fuse_mount(const std::string& name, const std::vector<std::string>& inside) {
    const std::string back = (shared / (name + "-back")).string(), at = their_place(name).string();
    std::vector<std::string> made;
    for (const auto& i : inside) made.push_back(back + "/" + i);
    if (!user.run_as([&] {
          if (::mkdir(back.c_str(), 0755) != 0 || ::mkdir(at.c_str(), 0755) != 0) return false;
          for (const auto& m : made) {
            if (::mkdir(m.c_str(), 0755) != 0) return false;
          }
          return true;
        })) {
      return nullptr;
    }
    return std::make_unique<UsersBindfs>(&user, back, at,
                                         std::vector<std::string>{"--force-user=root", "--force-group=root",
                                                                  "--perms=0700", "-o", "allow_other"});
  }

  static inline ThrowawayUser user;
  TempDir area{"varnel-foreign-mounts"};
  fs::path shared = area.path() / "shared";  // root's and sticky: stands in for /tmp
  fs::path mine = area.path() / "mine";      // root's own
};

// Every folder Varnel names, placed on the other user's mount or below it, is refused with a line
// that says whose mount it is (the single instance's runtime folder too); nothing lands in their
// backing folder.
TEST_F(ForeignMounts, FoldersOnAnotherUsersFuseMountAreRefused) {
  if (!fs::exists("/usr/bin/bindfs")) GTEST_SKIP() << "bindfs is not installed; skipped";
  ASSERT_TRUE(open_fuse_to_users(area.path(), true));
  auto mount = their_fuse_mount("m", {"Downloads"});
  ASSERT_TRUE(mount && mount->mounted()) << "bindfs did not mount as the other user";
  const fs::path m = their_place("m");
  struct stat st {};
  ASSERT_EQ(::stat(m.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 0u) << "the mount does not report root as its owner";
  ASSERT_EQ(st.st_mode & 07777, 0700u);
  const std::string theirs = "lies on a FUSE mount of another user (uid " + std::to_string(user.uid()) + ")";
  const std::set<std::string> backing = listing(shared / "m-back");

  ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  struct Case {
    const char* what;
    std::optional<std::string> cache, data, page_cache;
    std::string refusal;  // of the working folder, else of the page's folders
  } cases[] = {
      {"the working folder below it", (m / "varnel-cache").string(), {}, {},
       "working folder " + (m / "varnel-cache").string() + " refused: its parent " + m.string() + " " + theirs},
      {"the working folder at it", m.string(), {}, {}, "working folder " + m.string() + " refused: it " + theirs},
      {"the working folder further below", (m / "Downloads" / "varnel-cache").string(), {}, {},
       "working folder " + (m / "Downloads" / "varnel-cache").string() + " refused: the folder " + m.string() +
           " above it " + theirs},
      {"the page's data folder", (mine / "w").string(), m.string(), (mine / "c").string(),
       "its parent " + m.string() + " " + theirs},
      {"the page's cache folder", (mine / "w").string(), (mine / "d").string(), m.string(),
       "its parent " + m.string() + " " + theirs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv cache(app::kCacheVariable, c.cache);
    ScopedEnv data("XDG_DATA_HOME", c.data);
    ScopedEnv page_cache("XDG_CACHE_HOME", c.page_cache);
    auto work = app::cache_dir();
    if (!c.data) {
      ASSERT_FALSE(work);
      EXPECT_EQ(work.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(work) << work.error();
    auto page = app::page_folders(kPageId);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), c.refusal);
  }

  // The export: their Downloads folder on the mount is passed over for root's working folder.
  ScopedEnv cache(app::kCacheVariable, (mine / "work").string());
  ScopedEnv home("HOME", m.string());
  auto exported = app::log_export();
  ASSERT_TRUE(exported) << exported.error().to_json();
  EXPECT_EQ(fs::path(*exported).parent_path(), mine / "work");

  // The single instance: a runtime folder on their mount is passed over for the working folder.
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", m.string());
    auto instance = app::SingleInstance::acquire(kPageId, mine / "work");
    ASSERT_TRUE(instance) << instance.error();
    EXPECT_EQ((*instance)->notice(), "XDG_RUNTIME_DIR " + m.string() + " is not used: it " + theirs);
    const std::string base = std::string(kPageId) + "-0";
    EXPECT_TRUE(fs::exists(mine / "work" / (base + ".lock")));
  }

  EXPECT_EQ(listing(shared / "m-back"), backing);
  EXPECT_TRUE(fs::is_empty(shared / "m-back" / "Downloads"));
}

// Root's own FUSE mount is judged as any folder of root's, and used.
TEST_F(ForeignMounts, RootsOwnFuseMountIsUsed) {
  if (!fs::exists("/usr/bin/bindfs")) GTEST_SKIP() << "bindfs is not installed; skipped";
  ASSERT_TRUE(open_fuse_to_users(area.path(), false));
  const fs::path back = mine / "back", at = mine / "own";
  fs::create_directory(back);
  fs::create_directory(at);
  ::chmod(back.c_str(), 0700);
  UsersBindfs own(nullptr, back, at, {"--no-allow-other"});
  ASSERT_TRUE(own.mounted());
  ASSERT_EQ(own.mount().super_options.find("user_id=0,") != std::string::npos, true) << own.mount().super_options;

  ScopedEnv cache(app::kCacheVariable, (at / "varnel-cache").string());
  ScopedEnv data("XDG_DATA_HOME", (at / "data").string());
  ScopedEnv page_cache("XDG_CACHE_HOME", (at / "cache").string());
  auto work = app::cache_dir();
  ASSERT_TRUE(work) << work.error();
  auto page = app::page_folders(kPageId);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->data, at / "data" / kPageId);
  EXPECT_EQ(page->cache, at / "cache" / kPageId);
  EXPECT_TRUE(fs::is_directory(back / "varnel-cache"));
  EXPECT_TRUE(fs::is_directory(back / "data" / kPageId));
  EXPECT_TRUE(fs::is_directory(back / "cache" / kPageId));
}

// Root started with the other user's HOME and XDG_CACHE_HOME, as `sudo -E` leaves them, and its
// working folder elsewhere: the page's cache folder is refused like its data folder, and nothing
// is made in that user's folders.
TEST_F(ForeignMounts, ThePagesCacheFolderIsNotMadeInAnotherUsersHome) {
  const fs::path their_home = area.path() / "their-home";
  for (const fs::path& p : {their_home, their_home / ".cache", their_home / ".local", their_home / ".local/share"}) {
    fs::create_directory(p);
    ASSERT_EQ(::chown(p.c_str(), user.uid(), user.gid()), 0);
    ::chmod(p.c_str(), 0755);
  }
  ScopedEnv cache(app::kCacheVariable, (mine / "work").string());
  ScopedEnv home("HOME", their_home.string());
  ScopedEnv page_cache("XDG_CACHE_HOME", (their_home / ".cache").string());
  const std::string theirs = "belongs to another user (uid " + std::to_string(user.uid()) + ")";
  {
    ScopedEnv data("XDG_DATA_HOME", (mine / "data").string());  // root's own: only the cache folder is theirs
    auto page = app::page_folders(kPageId);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), "the folder " + their_home.string() + " above it " + theirs);
  }
  {
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);  // $HOME/.local/share, theirs too
    auto page = app::page_folders(kPageId);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), "the folder " + their_home.string() + " above it " + theirs);
  }
  EXPECT_TRUE(fs::is_empty(their_home / ".cache"));
  EXPECT_TRUE(fs::is_empty(their_home / ".local/share"));
}

// An empty HOME and relative XDG_* values name no folder: the page keeps no folder, the export is
// refused with its reason, and nothing appears below the folder the start came from. Run as the
// other user, whose account home does not exist, so no absolute candidate is left.
TEST_F(ForeignMounts, VariablesThatNameNoAbsolutePathMakeNothingBelowTheStartFolder) {
  const fs::path start = area.path() / "start";
  fs::create_directory(start);
  ASSERT_EQ(::chown(start.c_str(), user.uid(), user.gid()), 0);
  ::chmod(start.c_str(), 0700);
  const fs::path work = area.path() / "user-work";
  fs::create_directory(work);
  ASSERT_EQ(::chown(work.c_str(), user.uid(), user.gid()), 0);
  ::chmod(work.c_str(), 0700);
  struct Case {
    const char* home;
    const char* xdg;
  } cases[] = {{"", nullptr}, {"", "rel"}, {"home", "."}, {nullptr, "rel/x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("HOME=") + (c.home ? c.home : "<unset>") + " XDG_*=" + (c.xdg ? c.xdg : "<unset>"));
    const int code = [&] {
      const pid_t pid = ::fork();
      if (pid == 0) {
        user.become();
        if (::chdir(start.c_str()) != 0) ::_exit(10);
        ::setenv(app::kCacheVariable, work.c_str(), 1);
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        ::unsetenv("USERPROFILE");
        for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) c.xdg ? ::setenv(v, c.xdg, 1) : ::unsetenv(v);
        auto page = app::page_folders(kPageId);
        if (page) ::_exit(11);
        auto exported = app::log_export();
        if (c.home != nullptr) {
          const std::string want =
              std::string("the log is not exported: HOME (\"") + c.home + "\") is not an absolute path";
          if (exported || exported.error().to_json() != CoreError::detail("RK-DL-IO", want).to_json()) ::_exit(12);
        }
        ::_exit(0);
      }
      int status = 0;
      return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }();
    EXPECT_EQ(code, 0) << "11: the page's folders were had; 12: the export was not refused as it should be";
    EXPECT_EQ(listing(start), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace varnel::testing
