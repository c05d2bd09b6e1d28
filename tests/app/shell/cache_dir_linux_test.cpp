// The working folder on Linux: private, made 0700 below the user's cache folder, refused when it
// is a link or open to others (someone else's folder: tests/app/other_user, as root).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/commands_sync/scoped_env.hpp"
#include "startup/cache_dir.hpp"
#include "support/temp_dir.hpp"

namespace varnel::app {
namespace {

namespace fs = std::filesystem;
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
  ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(cache_dir_path(), tmp.path() / "home" / ".cache" / "varnel-cache");
  // VARNEL_CACHE still wins.
  ScopedEnv cache(kCacheVariable, (tmp.path() / "chosen").string());
  EXPECT_EQ(cache_dir().value_or(""), tmp.path() / "chosen");
}

TEST(CacheDirLinux, LinksAndFoldersOpenToOthersAreRefused) {
  varnel::testing::TempDir tmp("varnel-cachedir");
  const fs::path own = tmp.path() / "own";
  fs::create_directory(own);
  ::chmod(own.c_str(), 0700);
  fs::create_directory_symlink(own, tmp.path() / "link");
  const fs::path open = tmp.path() / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0777);
  struct Case {
    const char* name;
    fs::path dir;
    std::optional<std::string> refusal;
  } cases[] = {
      {"own", own, std::nullopt},
      {"own, trailing slash", own.string() + "/", std::nullopt},
      {"link to an own folder", tmp.path() / "link", "it is a symbolic link"},
      {"link, trailing slashes", (tmp.path() / "link").string() + "//", "it is a symbolic link"},
      {"open to all", open, "other users can write to it (mode 0777)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ready_cache_dir(c.dir), c.refusal);
    ScopedEnv cache(kCacheVariable, c.dir.string());
    auto dir = cache_dir();
    EXPECT_EQ(dir.has_value(), !c.refusal);
    if (c.refusal) {
      EXPECT_EQ(dir.error(), "working folder " + c.dir.string() + " refused: " + *c.refusal);
    }
  }
  // An existing folder keeps its mode: refused, not silently changed.
  EXPECT_EQ(mode_of(open), 0777u);
}

}  // namespace
}  // namespace varnel::app
