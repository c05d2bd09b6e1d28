// The place rules by themselves: the working folder's path by its rule, the homes that hold
// the user's own folders, the judgment of what a place on the way reports, and a path made plain
// by its text. (The walk over real folders: the Linux tests beside this one.)
#include <gtest/gtest.h>

#include <filesystem>

#include "places/cache_dir.hpp"
#include "places/own_folder.hpp"
#include "places/xdg_home.hpp"
#include "support/temp_dir.hpp"

namespace varnel::app {
namespace {

TEST(CacheDir, RuleAndCreation) {
  varnel::testing::TempDir tmp("varnel-startup");
  // Unset: the user's temporary folder joined with "varnel-cache"; set: exactly as given, no
  // trimming; empty: the empty path (the current directory).
  EXPECT_EQ(cache_dir_from(std::nullopt, tmp.path()), tmp.path() / "varnel-cache");
  auto nested = tmp.path() / "a" / "b c ";
  EXPECT_EQ(cache_dir_from(nested, tmp.path()), nested);
  EXPECT_EQ(cache_dir_from(std::filesystem::path(), tmp.path()), std::filesystem::path());
  // Made ready: created with its parents. Only looked for without making: missing.
  auto missing = ready_own_folder(nested, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FolderProblem::Kind::missing);
  EXPECT_EQ(ready_own_folder(nested, true).value_or(""), nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_EQ(ready_own_folder(nested, false).value_or(""), nested);
}

// Facts of a place on an ordinary file system, and of one on a FUSE mount of `mounter`.
FolderFacts plain(FolderFacts::Kind kind, std::uint32_t owner, std::uint32_t mode) {
  return {kind, owner, mode, false, {}};
}
FolderFacts fuse(FolderFacts::Kind kind, std::uint32_t owner, std::uint32_t mode,
                 std::optional<std::uint32_t> mounter) {
  return {kind, owner, mode, true, mounter};
}

TEST(OwnFolder, FolderRefusals) {
  using Kind = FolderFacts::Kind;
  constexpr std::uint32_t me = 1000;
  struct Case {
    const char* name;
    FolderFacts facts;
    std::optional<std::string> refusal;
  } cases[] = {
      {"own private folder", plain(Kind::folder, me, 0700), std::nullopt},
      {"own folder others may read", plain(Kind::folder, me, 0755), std::nullopt},
      {"a file (or FIFO) in its place", plain(Kind::not_folder, me, 0600), "it is not a folder"},
      {"another user's file in its place", plain(Kind::not_folder, 1001, 0644), "it is not a folder"},
      {"link to an own folder", plain(Kind::link, me, 0777), "it is a symbolic link"},
      {"someone else's", plain(Kind::folder, 1001, 0700), "it belongs to another user (uid 1001)"},
      {"root's, for a user", plain(Kind::folder, 0, 0755), "it belongs to another user (uid 0)"},
      {"open to all", plain(Kind::folder, me, 0777), "other users can write to it (mode 0777)"},
      {"open to the group", plain(Kind::folder, me, 0770), "other users can write to it (mode 0770)"},
      {"shared like /tmp", plain(Kind::folder, me, 01777), "other users can write to it (mode 1777)"},
      {"others may write, not read", plain(Kind::folder, me, 0702), "other users can write to it (mode 0702)"},
      // On FUSE, owner and mode are what the mounter says: only the mounter counts.
      {"own, on an own FUSE mount", fuse(Kind::folder, me, 0700, me), std::nullopt},
      {"own, on root's FUSE mount", fuse(Kind::folder, me, 0700, 0), std::nullopt},
      {"own, on another user's FUSE mount", fuse(Kind::folder, me, 0700, 1001),
       "it lies on a FUSE mount of another user (uid 1001)"},
      {"own, on a FUSE mount of nobody known", fuse(Kind::folder, me, 0700, std::nullopt),
       "it lies on a FUSE mount whose owner the system does not name"},
      {"a link on another user's FUSE mount", fuse(Kind::link, me, 0777, 1001),
       "it lies on a FUSE mount of another user (uid 1001)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folder_refusal(c.facts, me), c.refusal);
  }
}

// A place on the way to the working folder: root's or the user's, and writable by nobody else
// unless it is root's and sticky (as /tmp is).
TEST(OwnFolder, PlacesOnTheWay) {
  using Kind = FolderFacts::Kind;
  constexpr std::uint32_t me = 1000;
  struct Case {
    const char* name;
    FolderFacts facts;
    std::optional<std::string> refusal;
  } cases[] = {
      {"root's", plain(Kind::folder, 0, 0755), std::nullopt},
      {"own", plain(Kind::folder, me, 0755), std::nullopt},
      {"root's, shared and sticky like /tmp", plain(Kind::folder, 0, 01777), std::nullopt},
      {"root's link", plain(Kind::link, 0, 0777), std::nullopt},
      {"own link", plain(Kind::link, me, 0777), std::nullopt},
      {"another user's", plain(Kind::folder, 1001, 0755), "belongs to another user (uid 1001)"},
      {"another user's, private", plain(Kind::folder, 1001, 0700), "belongs to another user (uid 1001)"},
      {"another user's link", plain(Kind::link, 1001, 0777), "belongs to another user (uid 1001)"},
      {"another user's, sticky", plain(Kind::folder, 1001, 01777), "belongs to another user (uid 1001)"},
      {"own, sticky and shared", plain(Kind::folder, me, 01777), "can be written by other users (mode 1777)"},
      {"root's, open to the group", plain(Kind::folder, 0, 0775), "can be written by other users (mode 0775)"},
      {"own, open to the group", plain(Kind::folder, me, 0770), "can be written by other users (mode 0770)"},
      {"root's, open to all, not sticky", plain(Kind::folder, 0, 0777), "can be written by other users (mode 0777)"},
      {"root's, others may write, not read", plain(Kind::folder, 0, 0702), "can be written by other users (mode 0702)"},
      {"own file (or FIFO)", plain(Kind::not_folder, me, 0600), "is not a folder"},
      {"another user's file", plain(Kind::not_folder, 1001, 0644), "is not a folder"},
      {"root's file", plain(Kind::not_folder, 0, 0644), "is not a folder"},
      {"root's, on an own FUSE mount", fuse(Kind::folder, 0, 0755, me), std::nullopt},
      {"root's, on root's FUSE mount", fuse(Kind::folder, 0, 0755, 0), std::nullopt},
      {"root's, on another user's FUSE mount", fuse(Kind::folder, 0, 0755, 1001),
       "lies on a FUSE mount of another user (uid 1001)"},
      {"own link, on another user's FUSE mount", fuse(Kind::link, me, 0777, 1001),
       "lies on a FUSE mount of another user (uid 1001)"},
      {"root's, on a FUSE mount of nobody known", fuse(Kind::folder, 0, 0755, std::nullopt),
       "lies on a FUSE mount whose owner the system does not name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ancestor_refusal(c.facts, me), c.refusal);
  }
  // For root itself, only root's places pass.
  EXPECT_EQ(ancestor_refusal(plain(Kind::folder, 0, 0700), 0), std::nullopt);
  EXPECT_EQ(ancestor_refusal(plain(Kind::folder, me, 0755), 0), "belongs to another user (uid 1000)");
}

// The page's data and cache homes: the first candidate that is an absolute path; none at all
// when no candidate is (never a folder below wherever the program was started).
TEST(XdgHome, HomesComeFromAbsolutePathsOnly) {
  using std::nullopt;
  using std::filesystem::path;
  struct Case {
    std::optional<std::string> xdg, home, account;
    std::optional<path> want;
  } cases[] = {
      {"/x", "/h", "/a", path("/x")},
      {nullopt, "/h", "/a", path("/h/.local/share")},
      {"", "/h", "/a", path("/h/.local/share")},
      {"rel/data", "/h", "/a", path("/h/.local/share")},
      {nullopt, "", "/a", path("/a/.local/share")},
      {"rel", "rel/home", "/a", path("/a/.local/share")},
      {"", "", "", nullopt},
      {"rel", ".", "rel", nullopt},
      {nullopt, nullopt, nullopt, nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xdg_home_from(c.xdg, c.home, c.account, ".local/share"), c.want)
        << c.xdg.value_or("<unset>") << " " << c.home.value_or("<unset>") << " " << c.account.value_or("<unset>");
  }
}

// The user's own cache folder on Linux: the first of the candidates that is an absolute path, so
// an empty or relative value never puts the working folder below the current folder.
TEST(CacheDir, UserTempDirTakesOnlyAbsolutePaths) {
  using std::nullopt;
  using std::filesystem::path;
  struct Case {
    std::optional<std::string> xdg, home, account, temp;
    path want;
  } cases[] = {
      {"/x", "/h", "/a", "/t", "/x"},
      {nullopt, "/h", "/a", "/t", "/h/.cache"},
      {"", "/h", "/a", "/t", "/h/.cache"},
      {"rel", "/h", "/a", "/t", "/h/.cache"},
      {nullopt, nullopt, "/a", "/t", "/a/.cache"},
      {nullopt, "", "/a", "/t", "/a/.cache"},
      {nullopt, "rel/home", "/a", "/t", "/a/.cache"},
      {nullopt, ".", "/a", "/t", "/a/.cache"},
      {nullopt, nullopt, nullopt, "/t", "/t"},
      {nullopt, "", "", "/t", "/t"},
      {nullopt, nullopt, "rel", "/t", "/t"},
      {nullopt, nullopt, nullopt, "rel-tmp", "/tmp"},
      {nullopt, nullopt, nullopt, "", "/tmp"},
      {nullopt, nullopt, nullopt, nullopt, "/tmp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(user_temp_dir_from(c.xdg, c.home, c.account, c.temp), c.want)
        << c.xdg.value_or("<unset>") << " " << c.home.value_or("<unset>") << " " << c.account.value_or("<unset>")
        << " " << c.temp.value_or("<unset>");
  }
}

TEST(OwnFolder, LexicalFolder) {
  using std::filesystem::path;
  struct Case {
    path given, plain;
  } cases[] = {
      {"", ""},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b"},
      {"/a/b//", "/a/b"},
      {"/a/link/.", "/a/link"},
      {"/a/link/..", "/a"},
      {"/a/./b/../c", "/a/c"},
      {"/..", "/"},
      {"/", "/"},
      {"rel/..", "."},
      {"../x/", "../x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lexical_folder(c.given).generic_string(), c.plain.generic_string()) << c.given;
  }
}

}  // namespace
}  // namespace varnel::app
