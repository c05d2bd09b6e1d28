// The page's data and cache folders below the homes the environment names, made private. (Other
// users' homes and mounts, and variables that name no absolute path at all:
// tests/app/foreign_mounts, as root.)
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/commands_sync/scoped_env.hpp"
#include "places/page_folders.hpp"
#include "support/temp_dir.hpp"

namespace varnel::app {
namespace {

namespace fs = std::filesystem;
using varnel::testing::ScopedEnv;

constexpr const char* kPageId = "com.example.varnel-test";

unsigned mode_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// An absolute XDG variable names its home. Without one (unset, empty or relative) an absolute
// HOME holds the folders, before the account's home folder from the password database: HOME is
// where the user said their home is.
TEST(PageFoldersLinux, BelowTheHomesTheEnvironmentNames) {
  varnel::testing::TempDir tmp("varnel-page-folders");
  const fs::path home = tmp.path() / "home";
  ScopedEnv home_env("HOME", home.string());
  struct Case {
    std::optional<std::string> xdg_data, xdg_cache;
    fs::path data, cache;
  } cases[] = {
      {std::nullopt, std::nullopt, home / ".local/share" / kPageId, home / ".cache" / kPageId},
      {"", "rel/cache", home / ".local/share" / kPageId, home / ".cache" / kPageId},
      {(tmp.path() / "data").string(), (tmp.path() / "cache").string(), tmp.path() / "data" / kPageId,
       tmp.path() / "cache" / kPageId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("XDG_DATA_HOME=" + c.xdg_data.value_or("<unset>") +
                 " XDG_CACHE_HOME=" + c.xdg_cache.value_or("<unset>"));
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data);
    ScopedEnv cache("XDG_CACHE_HOME", c.xdg_cache);
    auto page = page_folders(kPageId);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->data, c.data);
    EXPECT_EQ(page->cache, c.cache);
    // Made for the user alone, the missing homes too, whatever the umask.
    for (const fs::path& made : {c.data, c.data.parent_path(), c.cache, c.cache.parent_path()}) {
      EXPECT_EQ(mode_of(made), 0700u) << made;
    }
  }
}

}  // namespace
}  // namespace varnel::app
