// Root's working folder below places of another local user (as with `su` without `-`, which
// keeps that user's XDG_CACHE_HOME for root): refused whenever that user could move or replace
// something on the way between the check and a later use by name, and nothing of root's is made
// there. Root's shared sticky folders (as /tmp) are the one kind of shared place passed through.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "app/commands_sync/scoped_env.hpp"
#include "places/cache_dir.hpp"
#include "support/folder_listing.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_user_linux.hpp"

namespace varnel::testing {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(WorkingFolderWay, PlacesOfAnotherUserOnTheWayAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a throw-away user; skipped";
  ThrowawayUser user;
  if (!user.made()) GTEST_SKIP() << "useradd could not make a throw-away user; skipped";
  TempDir area("varnel-way");
  const fs::path a = area.path();
  const auto folder = [&](const char* name, unsigned mode, bool theirs) {
    fs::create_directory(a / name);
    if (theirs) {
      ASSERT_EQ(::chown((a / name).c_str(), user.uid(), user.gid()), 0);
    }
    ::chmod((a / name).c_str(), mode);
  };
  folder("theirs", 0755, true);          // their cache folder
  folder("theirs_shared", 01777, true);  // sticky, but theirs
  folder("shared", 01777, false);        // root's, sticky: as /tmp
  folder("root_group", 0775, false);
  folder("mine", 0700, false);
  // Root's own private folder left in their folder by an earlier run: they can still swap it.
  fs::create_directory(a / "theirs" / "varnel-cache");
  ::chmod((a / "theirs" / "varnel-cache").c_str(), 0700);
  // Their link in the shared folder, pointing at root's own folder: they may replace it at will.
  fs::create_directory_symlink(a / "mine", a / "shared" / "their_link");
  ASSERT_EQ(::lchown((a / "shared" / "their_link").c_str(), user.uid(), user.gid()), 0);
  const std::set<std::string> theirs_before = listing(a / "theirs");
  const std::string uid = std::to_string(user.uid());

  struct Case {
    const char* name;
    std::optional<std::string> cache;  // VARNEL_CACHE; XDG_CACHE_HOME is their cache folder
    std::string shown;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"below their cache folder, by XDG_CACHE_HOME", std::nullopt, a / "theirs" / "varnel-cache",
       "its parent " + (a / "theirs").string() + " belongs to another user (uid " + uid + ")"},
      {"a new folder below theirs", (a / "theirs" / "new").string(), a / "theirs" / "new",
       "its parent " + (a / "theirs").string() + " belongs to another user (uid " + uid + ")"},
      {"deeper below theirs", (a / "theirs" / "x" / "y").string(), a / "theirs" / "x" / "y",
       "the folder " + (a / "theirs").string() + " above it belongs to another user (uid " + uid + ")"},
      {"their folder reached back through '..'", (a / "mine" / ".." / "theirs" / "c").string(), a / "theirs" / "c",
       "its parent " + (a / "theirs").string() + " belongs to another user (uid " + uid + ")"},
      {"their sticky folder", (a / "theirs_shared" / "c").string(), a / "theirs_shared" / "c",
       "its parent " + (a / "theirs_shared").string() + " belongs to another user (uid " + uid + ")"},
      {"their link, as its '.'", (a / "shared" / "their_link").string() + "/.", a / "shared" / "their_link",
       "it is a symbolic link"},
      {"below their link", (a / "shared" / "their_link" / "c").string(), a / "shared" / "their_link" / "c",
       "the link " + (a / "shared" / "their_link").string() + " above it belongs to another user (uid " + uid + ")"},
      {"root's folder open to the group", (a / "root_group" / "c").string(), a / "root_group" / "c",
       "its parent " + (a / "root_group").string() + " can be written by other users (mode 0775)"},
      {"root's sticky shared folder", (a / "shared" / "ours").string(), a / "shared" / "ours", ""},
  };
  ScopedEnv xdg("XDG_CACHE_HOME", (a / "theirs").string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv cache(app::kCacheVariable, c.cache);
    auto dir = app::cache_dir();
    if (c.refusal.empty()) {
      ASSERT_TRUE(dir) << dir.error();
      EXPECT_EQ(*dir, c.shown);
    } else {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error(), "working folder " + c.shown + " refused: " + c.refusal);
    }
  }
  // Nothing of root's was made in their places; in root's shared folder, a private folder.
  EXPECT_EQ(listing(a / "theirs"), theirs_before);
  EXPECT_TRUE(fs::is_empty(a / "theirs_shared"));
  EXPECT_TRUE(fs::is_empty(a / "mine"));
  EXPECT_EQ(listing(a / "shared"), (std::set<std::string>{"their_link", "ours"}));
  EXPECT_EQ(mode_of(a / "shared" / "ours"), 0700u);
}

}  // namespace
}  // namespace varnel::testing
