// The working folder on Linux: private, made 0700 below the user's cache folder, refused when it
// or a place on the way to it is a link or open to others (someone else's folder:
// tests/app/other_user, as root).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "app/commands_sync/scoped_env.hpp"
#include "places/cache_dir.hpp"
#include "places/own_folder.hpp"
#include "support/in_folder.hpp"
#include "support/temp_dir.hpp"

namespace varnel::app {
namespace {

namespace fs = std::filesystem;
using varnel::testing::InFolder;
using varnel::testing::ScopedEnv;

unsigned mode_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(CacheDirLinux, TheUsersOwnCacheFolderMadePrivate) {
  varnel::testing::TempDir tmp("varnel-cachedir");
  ScopedEnv no_cache(kCacheVariable, std::nullopt);
  {
    ScopedEnv xdg("XDG_CACHE_HOME", (tmp.path() / "xdg").string());
    EXPECT_EQ(user_temp_dir(), tmp.path() / "xdg");
    auto dir = cache_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, tmp.path() / "xdg" / "varnel-cache");
    // The folder and the missing parent are made for the user alone, whatever the umask.
    EXPECT_EQ(mode_of(*dir), 0700u);
    EXPECT_EQ(mode_of(tmp.path() / "xdg"), 0700u);
  }
  // A relative or empty XDG_CACHE_HOME counts as unset: ~/.cache.
  ScopedEnv home("HOME", (tmp.path() / "home").string());
  for (const char* xdg_value : {"relative/cache", ""}) {
    ScopedEnv xdg("XDG_CACHE_HOME", std::string(xdg_value));
    EXPECT_EQ(user_temp_dir(), tmp.path() / "home" / ".cache");
  }
  // An empty or relative HOME is no home either: the folder is never below the current folder.
  for (const char* home_value : {"", "relative/home", "."}) {
    ScopedEnv no_home("HOME", std::string(home_value));
    for (const char* xdg_value : {"", "cache"}) {
      ScopedEnv xdg("XDG_CACHE_HOME", std::string(xdg_value));
      SCOPED_TRACE(std::string("HOME='") + home_value + "' XDG_CACHE_HOME='" + xdg_value + "'");
      EXPECT_TRUE(user_temp_dir().is_absolute()) << user_temp_dir();
      EXPECT_TRUE(cache_dir_path().is_absolute()) << cache_dir_path();
    }
  }
  ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(cache_dir_path(), tmp.path() / "home" / ".cache" / "varnel-cache");
  // VARNEL_CACHE still wins.
  ScopedEnv cache(kCacheVariable, (tmp.path() / "chosen").string());
  EXPECT_EQ(cache_dir().value_or(""), tmp.path() / "chosen");
}

// A place that cannot be made (a system that takes no new folders) is no refusal: nothing unsafe
// was found, and the start goes on without the folder. Nothing is left to its users either: the
// folder is not handed out.
TEST(CacheDirLinux, AFolderThatCannotBeMadeIsMissing) {
  const fs::path none = "/sys/varnel-" + varnel::testing::random_suffix();
  for (const fs::path& given : {none, none / "sub"}) {
    SCOPED_TRACE(given.string());
    ScopedEnv cache(kCacheVariable, given.string());
    auto dir = working_folder();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, FolderProblem::Kind::missing);
    const std::string named = given == none ? "" : none.string() + ": ";
    EXPECT_EQ(dir.error().reason.rfind("working folder " + given.string() + " cannot be made: " + named, 0), 0u)
        << dir.error().reason;
    auto text = cache_dir();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), dir.error().reason);
  }
  EXPECT_FALSE(fs::exists(none));
}

// Starts of the same user at the same moment make the same new folders: whichever makes a folder,
// the others find it made and take it as their own.
TEST(CacheDirLinux, StartsAtOnceMakingTheSameFolderAllGoOn) {
  varnel::testing::TempDir tmp("varnel-cachedir");
  constexpr int kStarts = 4;
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path dir = tmp.path() / std::to_string(round) / "a" / "b" / "varnel-cache";
    std::barrier line(kStarts);
    std::vector<std::expected<fs::path, FolderProblem>> got(kStarts);
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i) {
      starts.emplace_back([&, i] {
        line.arrive_and_wait();
        got[i] = ready_own_folder(dir, true);
      });
    }
    for (auto& t : starts) t.join();
    for (const auto& g : got) {
      ASSERT_TRUE(g) << "round " << round << ": " << g.error().reason;
      EXPECT_EQ(*g, dir);
    }
  }
}

// Every place on the way is judged, the folder itself too, on the path made plain by its text
// first; a link on the way is judged where it sits and followed. (Other users' places:
// tests/app/other_user, as root.)
TEST(CacheDirLinux, TheWholeWayIsJudged) {
  varnel::testing::TempDir tmp("varnel-cachedir");
  const fs::path t = tmp.path();
  const auto folder = [&](const char* name, unsigned mode) {
    fs::create_directories(t / name);
    ::chmod((t / name).c_str(), mode);
  };
  folder("own", 0700);
  folder("open", 0777);
  folder("team", 0770);
  folder("group", 0770);
  folder("group/child", 0700);
  folder("others", 0702);
  folder("others/child", 0700);
  folder("sticky", 01777);  // shared like /tmp: root's when the test runs as root
  folder("sticky/child", 0700);
  fs::create_directory_symlink(t / "own", t / "link");
  fs::create_directory_symlink("own", t / "rel_link");
  fs::create_directory_symlink(t / "group", t / "to_group");
  fs::create_directory_symlink("..", t / "own" / "up");  // a link whose target climbs
  { std::ofstream(t / "file") << "x"; }
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  fs::create_directory_symlink(t / "file", t / "to_file");
  fs::create_directory_symlink("loop_b", t / "loop_a");  // links that lead to each other
  fs::create_directory_symlink("loop_a", t / "loop_b");
  const std::string too_long(300, 'n');  // a name the system will not look at
  const std::string sticky_refusal =
      ::geteuid() == 0 ? "" : "its parent " + (t / "sticky").string() + " can be written by other users (mode 1777)";

  struct Case {
    const char* name;
    std::string given;      // VARNEL_CACHE
    std::string refusal;    // after "refused: "; empty: accepted
    std::string used;       // the path handed out, or the one named in the refusal
  } cases[] = {
      {"own", t / "own", "", t / "own"},
      {"own, trailing slashes", (t / "own").string() + "//", "", t / "own"},
      {"made, with its missing parents", t / "new" / "a" / "b", "", t / "new" / "a" / "b"},
      {"below an own link", t / "link" / "sub", "", t / "link" / "sub"},
      {"below an own relative link", t / "rel_link" / "sub2", "", t / "rel_link" / "sub2"},
      {"'..' after a link, by the text", t / "link" / ".." / "own", "", t / "own"},
      {"below a file", t / "file" / "sub", "the place " + (t / "file").string() + " above it is not a folder",
       t / "file" / "sub"},
      {"further below a file", t / "file" / "a" / "b", "the place " + (t / "file").string() + " above it is not a folder",
       t / "file" / "a" / "b"},
      {"below a FIFO", t / "fifo" / "sub", "the place " + (t / "fifo").string() + " above it is not a folder",
       t / "fifo" / "sub"},
      {"below a link to a file", t / "to_file" / "sub",
       "the place " + (t / "file").string() + " above it is not a folder", t / "to_file" / "sub"},
      {"a file in its place", t / "file", "it is not a folder", t / "file"},
      {"a name that cannot be looked at", t / too_long / "sub",
       "the place " + (t / too_long).string() + " above it cannot be looked at (File name too long)",
       t / too_long / "sub"},
      {"itself a name that cannot be looked at", t / too_long, "it cannot be looked at (File name too long)",
       t / too_long},
      {"below links that lead to each other", t / "loop_a" / "sub",
       "the link " + (t / "loop_a").string() + " above it cannot be followed", t / "loop_a" / "sub"},
      {"a FIFO in its place", t / "fifo", "it is not a folder", t / "fifo"},
      {"a link", t / "link", "it is a symbolic link", t / "link"},
      {"a link, trailing slashes", (t / "link").string() + "//", "it is a symbolic link", t / "link"},
      {"a link, as its '.'", (t / "link").string() + "/.", "it is a symbolic link", t / "link"},
      {"a link, as a '..' below it", (t / "link" / "sub" / "..").string(), "it is a symbolic link", t / "link"},
      {"open to all", t / "open", "other users can write to it (mode 0777)", t / "open"},
      {"open to the group", t / "team", "other users can write to it (mode 0770)", t / "team"},
      {"parent open to the group", t / "group" / "child",
       "its parent " + (t / "group").string() + " can be written by other users (mode 0770)", t / "group" / "child"},
      {"parent others may write", t / "others" / "child",
       "its parent " + (t / "others").string() + " can be written by other users (mode 0702)", t / "others" / "child"},
      {"a folder further up open to the group", t / "group" / "x" / "y",
       "the folder " + (t / "group").string() + " above it can be written by other users (mode 0770)",
       t / "group" / "x" / "y"},
      {"through a link to a group's folder", t / "to_group" / "child",
       "its parent " + (t / "group").string() + " can be written by other users (mode 0770)", t / "to_group" / "child"},
      {"through a link that climbs", t / "own" / "up" / "group" / "child",
       "its parent " + (t / "group").string() + " can be written by other users (mode 0770)",
       t / "own" / "up" / "group" / "child"},
      {"in a sticky folder", t / "sticky" / "child", sticky_refusal, t / "sticky" / "child"},
  };
  ScopedEnv no_xdg("XDG_CACHE_HOME", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv cache(kCacheVariable, c.given);
    auto dir = cache_dir();
    if (c.refusal.empty()) {
      ASSERT_TRUE(dir) << dir.error();
      EXPECT_EQ(*dir, c.used);
    } else {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error(), "working folder " + c.used + " refused: " + c.refusal);
    }
  }
  // Made private, parents too, whatever the umask; nothing made below a place that failed; an
  // existing folder keeps its mode (refused, not silently changed); a link's target is left.
  for (const fs::path& made : {t / "new", t / "new" / "a", t / "new" / "a" / "b", t / "own" / "sub"}) {
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
  EXPECT_FALSE(fs::exists(t / "group" / "x"));
  EXPECT_EQ(mode_of(t / "open"), 0777u);
}

// A relative VARNEL_CACHE (the empty one is the current folder) is judged where it is: the
// whole way from "/", and named in the refusal as given, made plain.
TEST(CacheDirLinux, ARelativeFolderIsJudgedWhereItIs) {
  varnel::testing::TempDir tmp("varnel-cachedir");
  const fs::path t = tmp.path();
  fs::create_directories(t / "group" / "child");
  ::chmod((t / "group").c_str(), 0770);
  ::chmod((t / "group" / "child").c_str(), 0700);
  ::chmod(t.c_str(), 0700);
  struct Case {
    fs::path cwd;
    std::string given;
    std::optional<std::string> refusal;
    fs::path used;
  } cases[] = {
      {t, "", std::nullopt, ""},
      {t, "./made/", std::nullopt, "made"},
      {t / "group" / "child", "", "working folder . refused: its parent " + (t / "group").string() +
                                      " can be written by other users (mode 0770)", ""},
      {t / "group", "child/../child", "working folder child refused: its parent " + (t / "group").string() +
                                          " can be written by other users (mode 0770)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd.string() + " + '" + c.given + "'");
    InFolder here(c.cwd);
    ScopedEnv cache(kCacheVariable, c.given);
    auto dir = cache_dir();
    if (c.refusal) {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error(), *c.refusal);
    } else {
      ASSERT_TRUE(dir) << dir.error();
      EXPECT_EQ(*dir, c.used);
    }
  }
  EXPECT_EQ(mode_of(t / "made"), 0700u);
}

}  // namespace
}  // namespace varnel::app
